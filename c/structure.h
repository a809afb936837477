/*
** structure: the composite units of a grammar, ordered lists of elements with a name index
** and the properties that steer parsing, presentation and editing.
**
** A structure belongs to one grammar (it holds an internal reference on it) and may be linked
** to an enclosing structure, a base structure it inherits from, a building block and floating
** structures; each of these links is an internal reference on the other structure. Outside
** references (handles) keep a structure alive; when the last one goes while other structures
** still hold internal ones, the structure is handed to its grammar as an orphan and freed with
** the grammar. A freed structure's record stays until its last internal reference goes, so
** structures freed together may drop their links to each other in any order. The structure
** holds one reference on each of its elements, an internal one on
** its referencing element (the element of kind structure that stands for it in its enclosing
** structure) and a reference on its alignment element.
**
** Invariants: the element list and the name index hold the same elements, each under its
** current name, and names are unique within one structure; neither the base chain nor the
** building-block chain nor the enclosing chain comes back to a structure already on it.
**
** Queries hand out stored handles without a new reference. Every property query answers with
** the effective value: the own setting, else what the base chain (and, for some properties,
** the enclosing chain) yields, else the default. Every change is announced to the wrapper's
** change callback and, translated, to the grammar (dvgrammar.h) before and after it is made.
** Only the two reference counts are guarded (by the structure's mutex); everything else runs
** on one thread at a time per grammar. Every failure is traced from "c/structure".
*/
#pragma once
#include <stdbool.h>
#include <stdint.h>

#include "dynarray.h"
#include "element.h"
#include "sortcol.h"
#include "strutil.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What changed in a structure; element.h holds 6, 38, 39 and 40. */
typedef int32_t STRUCTURE_CHANGE;
enum {
    STRUCTURE_CHANGE_FLOATING_STRUCTURES = 1,
    STRUCTURE_CHANGE_BUILDING_BLOCK = 2,
    STRUCTURE_CHANGE_FLOATING = 3,
    STRUCTURE_CHANGE_ALIGNMENT = 4,
    STRUCTURE_CHANGE_ALIGNMENT_INHERITED = 5,
    STRUCTURE_CHANGE_DEBUG = 7,
    STRUCTURE_CHANGE_DEBUG_INHERITED = 8,
    STRUCTURE_CHANGE_DEFAULT_ENCODING = 9,
    STRUCTURE_CHANGE_DEFAULT_ENCODING_INHERITED = 10,
    STRUCTURE_CHANGE_DEFAULT_ENDIANNESS = 11,
    STRUCTURE_CHANGE_DEFAULT_ENDIANNESS_INHERITED = 12,
    STRUCTURE_CHANGE_DEFAULT_SIGNED = 13,
    STRUCTURE_CHANGE_DEFAULT_SIGNED_INHERITED = 14,
    STRUCTURE_CHANGE_DESCRIPTION = 15,
    STRUCTURE_CHANGE_DISABLED = 16,
    STRUCTURE_CHANGE_LENGTH = 17,
    STRUCTURE_CHANGE_LENGTH_INHERITED = 18,
    STRUCTURE_CHANGE_LENGTH_OFFSET = 19,
    STRUCTURE_CHANGE_LENGTH_OFFSET_INHERITED = 20,
    STRUCTURE_CHANGE_NAME = 21,
    STRUCTURE_CHANGE_REPEAT_COUNT_ELEMENT = 22,
    STRUCTURE_CHANGE_REPEAT_MIN = 23,
    STRUCTURE_CHANGE_REPEAT_MIN_INHERITED = 24,
    STRUCTURE_CHANGE_REPEAT_MAX = 25,
    STRUCTURE_CHANGE_REPEAT_MAX_INHERITED = 26,
    STRUCTURE_CHANGE_ORDER = 27,
    STRUCTURE_CHANGE_ORDER_INHERITED = 28,
    STRUCTURE_CHANGE_PARENT = 29,
    STRUCTURE_CHANGE_VALUE = 30,
    STRUCTURE_CHANGE_VALUE_INHERITED = 31,
    STRUCTURE_CHANGE_FILL_COLOR = 32,
    STRUCTURE_CHANGE_FILL_COLOR_INHERITED = 33,
    STRUCTURE_CHANGE_STROKE_COLOR = 34,
    STRUCTURE_CHANGE_STROKE_COLOR_INHERITED = 35,
    STRUCTURE_CHANGE_START_STRUCTURE = 36,
    STRUCTURE_CHANGE_ELEMENTS = 37
};

typedef int32_t ORDER_TYPE;
enum { ORDER_FIXED = 1, ORDER_VARIABLE = 2 };

/* Called before (willChange true) and after every change of the structure. */
typedef RC (*FNSTRUCTURECHANGE)(HSTRUCTURE structure, bool willChange, STRUCTURE_CHANGE change);

/* ---- Lifetime and identity ------------------------------------------------------------- */

/* A new structure of grammar with one reference, its unique ID drawn from the grammar and every
** property unset. RC_INVALID_PARAMETER without a grammar; *structure is written on success. */
RC StructureCreate(HSTRUCTURE *structure, GRAMMAR *grammar);
/* A new structure in source's grammar with source's effective properties as its own settings,
** the same base structure and building block, no enclosing structure, and copies of the
** elements. A failing element copy hands out the copy made so far with the failure. */
RC StructureCreateCopy(HSTRUCTURE *structure, HSTRUCTURE source);
/* Reference count + 1; *reference is structure. */
RC StructureCreateReference(HSTRUCTURE *reference, HSTRUCTURE structure);
/* Internal reference count + 1; *reference is structure. */
RC StructureCreateReferenceInternal(HSTRUCTURE *reference, HSTRUCTURE structure);
/* Reference count - 1. A structure whose last holder goes is freed, or handed to its grammar as
** an orphan while other structures still hold internal references. A wrapper whose release
** function is set counts as a holder of one reference that does not keep the structure. */
RC StructureDestroy(HSTRUCTURE structure);
/* Internal reference count - 1; never frees. */
RC StructureDestroyInternal(HSTRUCTURE structure);
/* Reference count - 1, then frees the structure whatever the counts say. */
RC StructureDestroyForced(HSTRUCTURE structure);
/* The same as FNDESTROY / FNDESTROYREF callbacks, tracing a failure once more. */
RC StructureDestroyCallback(void *structure);
RC StructureDestroyInternalCallback(void *structure);
RC StructureDestroyForcedCallback(void *structure, void *referencing);

/* Hands the old wrapper to the old release function (when both are set; its failure is
** returned and nothing new is stored), then stores the three values; nulls untie. */
RC StructureSetWrapper(HSTRUCTURE structure, void *wrapper, FNWRAPPERRELEASE release,
                       FNSTRUCTURECHANGE change);
RC StructureQueryWrapper(HSTRUCTURE structure, void **wrapper);
RC StructureQueryUniqueID(HSTRUCTURE structure, UNIQUE_ID *id);
RC StructureQueryGrammar(HSTRUCTURE structure, GRAMMAR **grammar);
/* The zombie mark (a structure named before its definition); no notice. */
RC StructureSetZombie(HSTRUCTURE structure, bool zombie);
RC StructureQueryZombie(HSTRUCTURE structure, bool *zombie);
/* Marks a grammar's root node; never cleared, no notice. */
RC StructureSetRoot(HSTRUCTURE structure);
RC StructureQueryIsRoot(HSTRUCTURE structure, bool *root);
/* Replaces the enclosing structure (internal references); no notice. The structure itself, or
** a structure that it encloses already: "Structure can't be the same as its enclosing
** structure", RC_INVALID_PARAMETER, nothing changed. */
RC StructureSetEnclosingStructure(HSTRUCTURE structure, HSTRUCTURE enclosing);
/* The enclosing structure, null for a root node or a structure not yet placed. */
RC StructureQueryEnclosing(HSTRUCTURE structure, HSTRUCTURE *enclosing);
/* The own length record (not inherited), borrowed. */
RC StructureQueryLengthData(HSTRUCTURE structure, LENGTH_DATA **data);
/* The own array of floating structures (HSTRUCTURE entries), borrowed. */
RC StructureQueryFloatingStructures(HSTRUCTURE structure, DYNAMIC_ARRAY **floating);
/* The name index (element name to element), for the element module: the element of name
** (element may be null); the entry of element under name (replacing one of that name); the
** entry under name, if any, removed. */
RC StructureNameIndexFind(HSTRUCTURE structure, HSTRING name, STRUCTURE_ELEMENT **element,
                          bool *found);
RC StructureNameIndexInsert(HSTRUCTURE structure, HSTRING name, STRUCTURE_ELEMENT *element);
RC StructureNameIndexDelete(HSTRUCTURE structure, HSTRING name);

/* The notices before and after a change: the grammar (unless its notices are suspended) and
** the change callback hear the will-change notice; the change callback (unless the grammar is
** suspended) and the grammar the did-change notice. The first failure is returned. */
RC StructureWillChange(HSTRUCTURE structure, STRUCTURE_CHANGE change);
RC StructureDidChange(HSTRUCTURE structure, STRUCTURE_CHANGE change);
/* The grammar kind and flags of a change code; RC_OUT_OF_RANGE after "Unhandled structure
** change event: '%d'" for a code outside 1 to 40. */
RC StructureChangeToGrammarChange(STRUCTURE_CHANGE change, int32_t *kind, uint64_t *flags);

/* ---- Properties --------------------------------------------------------------------------
** Setters announce their change with the property's code and return 0 without notices when
** nothing changes. Strings: name and comment are copied, value and description referenced. */
RC StructureSetName(HSTRUCTURE structure, HSTRING name);
/* Own name, else the base chain's; null when none has one. */
RC StructureQueryName(HSTRUCTURE structure, HSTRING *name);
RC StructureQueryNameInherited(HSTRUCTURE structure, bool *inherited);
RC StructureSetValue(HSTRUCTURE structure, HSTRING value);
RC StructureQueryValue(HSTRUCTURE structure, HSTRING *value);
RC StructureSetValueInherited(HSTRUCTURE structure, bool inherited);
RC StructureQueryValueInherited(HSTRUCTURE structure, bool *inherited);
RC StructureSetDescription(HSTRUCTURE structure, HSTRING description);
RC StructureQueryDescription(HSTRUCTURE structure, HSTRING *description);
RC StructureSetComment(HSTRUCTURE structure, HSTRING comment);
RC StructureQueryComment(HSTRUCTURE structure, HSTRING *comment);
RC StructureSetDisabled(HSTRUCTURE structure, bool disabled);
RC StructureQueryDisabled(HSTRUCTURE structure, bool *disabled);
RC StructureSetFloating(HSTRUCTURE structure, bool floating);
RC StructureQueryFloating(HSTRUCTURE structure, bool *floating);
/* Debug: own when set, else base's OR enclosing's; false for null. */
RC StructureSetDebug(HSTRUCTURE structure, bool debug);
RC StructureQueryDebug(HSTRUCTURE structure, bool *debug);
RC StructureSetDebugInherited(HSTRUCTURE structure, bool inherited);
RC StructureQueryDebugInherited(HSTRUCTURE structure, bool *inherited);
/* Length: an expression without variables is stored as its number (a negative one as 0,
** logged); one that does not parse is logged and kept as text. LENGTH_UNSPECIFIED keeps the
** stored unit. Each out-parameter of the query may be null. */
RC StructureSetLength(HSTRUCTURE structure, int64_t length, HSTRING expression, LENGTH_UNIT unit);
RC StructureQueryLength(HSTRUCTURE structure, int64_t *length, HSTRING *expression,
                        EXPEVAL **evaluator, LENGTH_UNIT *unit);
RC StructureSetLengthInherited(HSTRUCTURE structure, bool inherited);
RC StructureQueryLengthInherited(HSTRUCTURE structure, bool *inherited);
RC StructureSetAlignment(HSTRUCTURE structure, int64_t alignment);
RC StructureQueryAlignment(HSTRUCTURE structure, int64_t *alignment);
RC StructureSetAlignmentInherited(HSTRUCTURE structure, bool inherited);
RC StructureQueryAlignmentInherited(HSTRUCTURE structure, bool *inherited);
RC StructureQueryAlignmentSet(HSTRUCTURE structure, bool *set);
RC StructureSetLengthOffset(HSTRUCTURE structure, int32_t offset);
RC StructureQueryLengthOffset(HSTRUCTURE structure, int32_t *offset);
/* Repeat counts: an expression that does not parse fails the setter with the evaluator's code;
** one without variables is stored as its number. */
RC StructureSetRepeatMin(HSTRUCTURE structure, int64_t number, HSTRING expression);
RC StructureQueryRepeatMin(HSTRUCTURE structure, int64_t *number, HSTRING *expression,
                           EXPEVAL **evaluator);
RC StructureSetRepeatMinInherited(HSTRUCTURE structure, bool inherited);
RC StructureQueryRepeatMinInherited(HSTRUCTURE structure, bool *inherited);
RC StructureSetRepeatMax(HSTRUCTURE structure, int64_t number, HSTRING expression);
RC StructureQueryRepeatMax(HSTRUCTURE structure, int64_t *number, HSTRING *expression,
                           EXPEVAL **evaluator);
RC StructureSetRepeatMaxInherited(HSTRUCTURE structure, bool inherited);
RC StructureQueryRepeatMaxInherited(HSTRUCTURE structure, bool *inherited);
RC StructureSetOrder(HSTRUCTURE structure, ORDER_TYPE order);
RC StructureQueryOrder(HSTRUCTURE structure, ORDER_TYPE *order);
RC StructureSetOrderInherited(HSTRUCTURE structure, bool inherited);
RC StructureQueryOrderInherited(HSTRUCTURE structure, bool *inherited);
/* Defaults for the elements inside: own when set, else the base's, else the enclosing
** structure's, else ENCODING_NATIVE, big endian, unsigned. A rejected encoding name: 11. */
RC StructureSetDefaultEncoding(HSTRUCTURE structure, const char *encoding);
RC StructureQueryDefaultEncoding(HSTRUCTURE structure, const char **encoding);
RC StructureSetDefaultEncodingInherited(HSTRUCTURE structure, bool inherited);
RC StructureQueryDefaultEncodingInherited(HSTRUCTURE structure, bool *inherited);
RC StructureSetDefaultEndianness(HSTRUCTURE structure, ENDIAN_TYPE endianness);
RC StructureQueryDefaultEndianess(HSTRUCTURE structure, ENDIAN_TYPE *endianness);
RC StructureSetDefaultEndianessInherited(HSTRUCTURE structure, bool inherited);
RC StructureQueryDefaultEndianessInherited(HSTRUCTURE structure, bool *inherited);
RC StructureSetDefaultSigned(HSTRUCTURE structure, SIGNED_TYPE signedType);
RC StructureQueryDefaultSigned(HSTRUCTURE structure, SIGNED_TYPE *signedType);
RC StructureSetDefaultSignedInherited(HSTRUCTURE structure, bool inherited);
RC StructureQueryDefaultSignedInherited(HSTRUCTURE structure, bool *inherited);
/* Colours: own when set, else the base's, else the enclosing structure's, else null. The query
** points into the structure that holds the colour. Null on a set colour unsets it. */
RC StructureSetStrokeColor(HSTRUCTURE structure, const RGBCOLOR *color);
RC StructureQueryStrokeColor(HSTRUCTURE structure, const RGBCOLOR **color);
RC StructureSetStrokeColorInherited(HSTRUCTURE structure, bool inherited);
RC StructureQueryStrokeColorInherited(HSTRUCTURE structure, bool *inherited);
RC StructureSetFillColor(HSTRUCTURE structure, const RGBCOLOR *color);
RC StructureQueryFillColor(HSTRUCTURE structure, const RGBCOLOR **color);
RC StructureSetFillColorInherited(HSTRUCTURE structure, bool inherited);
RC StructureQueryFillColorInherited(HSTRUCTURE structure, bool *inherited);
/* The alignment element (a reference; no notice), found by the colour rule. */
RC StructureSetAlignmentElement(HSTRUCTURE structure, STRUCTURE_ELEMENT *element);
RC StructureQueryAlignmentElement(HSTRUCTURE structure, STRUCTURE_ELEMENT **element);
/* The repeat-count element (a strong reference), own only. */
RC StructureSetRepeatCountElement(HSTRUCTURE structure, STRUCTURE_ELEMENT *element);
RC StructureQueryRepeatCountElement(HSTRUCTURE structure, STRUCTURE_ELEMENT **element);
/* The building block (an internal reference), own only. A building block whose chain leads
** back to the structure: RC_INVALID_PARAMETER, nothing changed. */
RC StructureSetBuildingBlock(HSTRUCTURE structure, HSTRUCTURE block);
RC StructureQueryBuildingBlock(HSTRUCTURE structure, HSTRUCTURE *block);

/* ---- Inheritance -------------------------------------------------------------------------- */

/* Sets, changes or removes the base structure; with fill the element list follows (derived
** elements equal to the old base's are dropped, the new base's are filled in; removing the base
** uncouples first). The structure itself, or a base whose chain leads back to it:
** RC_INVALID_PARAMETER, nothing changed. */
RC StructureSetParent(HSTRUCTURE structure, HSTRUCTURE base, bool fill);
RC StructureQueryParent(HSTRUCTURE structure, HSTRUCTURE *base);
/* Adds the derived elements that are missing and couples elements that match base elements by
** name and kind. With a stop name it stops at the base element of that name and hands it out
** in *stop (may be null) when its kind is stopType, else null. */
RC StructureFillDerivedElements(HSTRUCTURE structure, HSTRING stopName,
                                STRUCTURE_ELEMENT_TYPE stopType, STRUCTURE_ELEMENT **stop);
/* Makes every inherited property local with its current value; with elements every element is
** uncoupled from its base element too. The base link stays. */
RC StructureUncoupleFromParent(HSTRUCTURE structure, bool elements);
/* Sets each inheritable property that structure does not set to what source yields. */
RC StructureSetNonSetProperties(HSTRUCTURE structure, HSTRUCTURE source);
/* True when a structure on q's base chain (q excluded) bears p's effective name. */
RC StructureQueryIsAncestor(HSTRUCTURE p, HSTRUCTURE q, bool *ancestor);
/* True when the enclosing structure is a root node (a top-level structure). */
RC StructureQueryIsBaseStructure(HSTRUCTURE structure, bool *top);
/* The top-level structure that contains the structure (itself when top-level); a structure
** not placed below a root node: RC_INVALID_PARAMETER and null. */
RC StructureQueryBaseStructure(HSTRUCTURE structure, HSTRUCTURE *top);

/* ---- Element list ------------------------------------------------------------------------- */

/* Appends or inserts the element (before index; the count appends) with a reference of the
** structure's own, renaming it to the first free "%s-%d" when its name is taken. Notice 37. */
RC StructureAppendElement(HSTRUCTURE structure, STRUCTURE_ELEMENT *element, int32_t *index);
RC StructureInsertElementAtIndex(HSTRUCTURE structure, STRUCTURE_ELEMENT *element, int32_t index);
/* Takes the element at index out (RC_OUT_OF_RANGE outside the list). Delete releases it and
** merges its length into unused neighbours; remove hands the structure's reference over and
** merges only with merge. */
RC StructureDeleteElementAtIndex(HSTRUCTURE structure, int32_t index);
RC StructureRemoveElementAtIndex(HSTRUCTURE structure, int32_t index, bool merge);
/* The same by handle; *done (may be null) tells whether the element was there. */
RC StructureDeleteElement(HSTRUCTURE structure, STRUCTURE_ELEMENT *element, bool *deleted);
RC StructureRemoveElement(HSTRUCTURE structure, STRUCTURE_ELEMENT *element, bool merge,
                          bool *removed);
/* Deletes the first element of the enclosing structure that stands for the structure (its own
** or its base element's structure); deleted tells whether one was found. Without an enclosing
** structure: RC_INVALID_PARAMETER. */
RC StructureDeleteFromStructure(HSTRUCTURE structure, bool *deleted);
/* Moves the listed elements (entries STRUCTURE_ELEMENT *, in list order) into a new nested
** structure named from "Enclosing Structure" in brackets, whose element takes the place right
** after the nearest unlisted element at or before index (the start without one). The grammar
** hears one collected change. A failing move ends the moving and is only traced. */
RC StructureEncloseElements(HSTRUCTURE structure, int32_t index, DYNAMIC_ARRAY *list);
RC StructureQueryElementCount(HSTRUCTURE structure, int32_t *count);
/* RC_OUT_OF_RANGE outside the list. */
RC StructureQueryElementByIndex(HSTRUCTURE structure, int32_t index, STRUCTURE_ELEMENT **element);
/* Not found: *found false, *element null, 0. Either out-parameter may be null. */
RC StructureQueryElementByName(HSTRUCTURE structure, HSTRING name, STRUCTURE_ELEMENT **element,
                               bool *found);
/* Not found: with found, *found false and *index the count; without, RC_NOT_FOUND (untraced). */
RC StructureQueryIndexForElement(HSTRUCTURE structure, STRUCTURE_ELEMENT *element, int32_t *index,
                                 bool *found);
RC StructureQueryContainsElement(HSTRUCTURE structure, STRUCTURE_ELEMENT *element, bool *contains);
/* The element of kind structure that stands for the structure, made on first demand. */
RC StructureQueryReferencingElement(HSTRUCTURE structure, STRUCTURE_ELEMENT **element);
/* A name no element of the structure bears: base ("<base>" when bracketed), else the first free
** "base-n" ("<base-n>"). The string is new; the caller releases it. */
RC StructureQueryNewElementName(HSTRUCTURE structure, const char *base, bool bracketed,
                                HSTRING *name);
/* True for the own name, else when no sibling in the enclosing structure bears the name. */
RC StructureQueryNewNameValid(HSTRUCTURE structure, HSTRING name, bool *valid);
/* Calls dump with each element in name order; the first failure stops the walk. */
RC StructureDump(HSTRUCTURE structure, FNDUMP dump, void *context);
/* A new element of type named "<base>" (else "<base-n>") from the referenced structure's name,
** else baseName, else the kind's name, inserted at index. In a structure whose order is
** variable its repeat minimum is 0. */
RC StructureInsertElementOfType(HSTRUCTURE structure, STRUCTURE_ELEMENT_TYPE type, HSTRUCTURE referenced,
                                SCRIPT *script, const char *baseName, int32_t index);
RC StructureAppendElementOfType(HSTRUCTURE structure, STRUCTURE_ELEMENT_TYPE type, HSTRUCTURE referenced,
                                const char *baseName, int32_t *index);
/* Places element at a byte offset inside the unused filler split (which shrinks, and leaves a
** filler for the rest), or, without split, appends it after a new filler of offset bytes. One
** pair of notices 37, then the grammar's inserted-element notice. A split element that is not
** in the structure: RC_INVALID_CONTEXT. */
RC StructureInsertElement(HSTRUCTURE structure, STRUCTURE_ELEMENT *split, STRUCTURE_ELEMENT *element,
                          int64_t offset);
RC StructureQueryIsStartStructure(HSTRUCTURE structure, bool *start);
/* True when q's enclosing structure, or a structure on its base chain, bears p's name. */
RC StructureQueryIsEnclosing(HSTRUCTURE p, HSTRUCTURE q, bool *enclosing);
/* True when a structure on q's building-block chain bears p's name. */
RC StructureQueryIsBuildingBlock(HSTRUCTURE p, HSTRUCTURE q, bool *block);
/* The top-level structures that may serve as the building block; past the last: RC_OUT_OF_RANGE,
** not traced. */
RC StructureQueryPotentialBuildingBlockCount(HSTRUCTURE structure, int32_t *count);
RC StructureQueryPotentialBuildingBlockByIndex(HSTRUCTURE structure, int32_t index, HSTRUCTURE *block);
/* Appends (plain pointers) every structure that may become the base structure: the start
** structures of the manager's other grammars (null for one without), then the own grammar's
** top-level structures but the structure itself and those deriving from its name. Without a
** grammar manager: RC_INVALID_PARAMETER before anything is appended. */
RC StructureQueryPotentialParentStructures(HSTRUCTURE structure, DYNAMIC_ARRAY *list);
/* The own grammar's candidates of the list above; past the last: RC_OUT_OF_RANGE, not traced. */
RC StructureQueryPotentialParentStructureCount(HSTRUCTURE structure, int32_t *count);
RC StructureQueryPotentialParentStructureByIndex(HSTRUCTURE structure, int32_t index, HSTRUCTURE *base);
/* Appends (plain pointers) the integer number elements before the structure's element, nearest
** first, then those before its enclosing structure's element, and so on outwards. */
RC StructureQueryPotentialCountElements(HSTRUCTURE structure, DYNAMIC_ARRAY *list);
/* 0 when a matches b as far as what a sets and a's elements go; else an order. */
int CompareStructures(HSTRUCTURE a, HSTRUCTURE b);
/* Appends a floating structure (an internal reference); notice 1. The structure itself or one
** already listed: RC_INVALID_PARAMETER. */
RC StructureAddFloatingStructure(HSTRUCTURE structure, HSTRUCTURE floating);
/* For a grammar copy: pairs the top-level structures of the two root nodes by index, and their
** nested structures element by element, moves every copy into copyRoot's grammar with unique
** IDs drawn there, and points the copies' base structures, building blocks, floating structures
** and referenced structures that lead to a paired source structure at its copy. */
RC StructureRepointCopy(HSTRUCTURE sourceRoot, HSTRUCTURE copyRoot);

#ifdef __cplusplus
}
#endif
