/*
** element: structure elements, the typed members of grammar structures.
**
** An element is a record of one of nine kinds (STRUCTURE_ELEMENT_TYPE) with properties that it
** sets itself or inherits from its base element, which may derive from a further one. A query
** walks the base chain, the element first, and answers with the first element that sets the
** property, else with the property's default. An element is disabled when it or any base is
** disabled; names are never inherited (a structure element shows its structure's name).
**
** Ownership. Three counts: references held through handles (StructureElementCreate,
** StructureElementCreateReference, released with StructureElementDestroy), internal references
** held by derived elements through their base link and by a structure for its referencing
** element (StructureElementCreateReferenceInternal, StructureElementDestroyInternal), and strong
** references by which grammar objects name the element as a related element. When the
** reference count reaches zero the contents are released; the record stays while internal
** references remain, so derived elements can still walk their chain, and goes with the last.
** Strings, evaluators, the script copy and the kind's data belong to the element; the result
** modifier, the minimum and maximum values and each fixed value are held by reference; the
** enclosing structure is not held. Query operations hand out borrowed handles and texts.
**
** Notices. Every setter that changes something sends StructureElementWillChange before it
** touches anything and StructureElementDidChange after, with the property's change code. A
** failing will-change notice stops the change; a failed change sends no did-change notice.
** Inside a structure the code reaches the structure as one of its change classes.
**
** Only the three counts are safe across threads (they are atomic); everything else runs on the
** caller's thread, one thread at a time per grammar. Every failure is traced from "c/element".
*/
#pragma once
#include <stdbool.h>
#include <stdint.h>

#include "bytearray.h"
#include "dvexpeval.h"
#include "dynarray.h"
#include "error.h"
#include "log.h"
#include "scripts.h"
#include "strutil.h"
#include "value.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _STRUCTURE_ELEMENT STRUCTURE_ELEMENT; /* opaque; defined in elementint.h */
typedef struct _DATADESC DATADESC;                   /* a kind's data; elementint.h */
typedef struct _STRUCTURE *HSTRUCTURE;               /* structures: the structure module */
typedef struct _GRAMMAR GRAMMAR;                     /* grammars: the grammar module */
typedef struct _RESULT_MODIFIER RESULT_MODIFIER;     /* result modifiers: the parser */
typedef struct _MAPPING_RUNTIME_DATA MAPPING_RUNTIME_DATA; /* one parse run: the parser */
typedef int32_t UNIQUE_ID;

typedef int32_t STRUCTURE_ELEMENT_TYPE;
enum {
    ELEMENT_NONE = 0,
    ELEMENT_BINARY = 1,
    ELEMENT_CUSTOM = 2,
    ELEMENT_GRAMMAR_REF = 3,
    ELEMENT_NUMBER = 4,
    ELEMENT_OFFSET = 5,
    ELEMENT_SCRIPT = 6,
    ELEMENT_STRING = 7,
    ELEMENT_STRUCTURE = 8,
    ELEMENT_STRUCTURE_REF = 9
};

/* The code every setter passes to the change notices. */
typedef int32_t STRUCTURE_ELEMENT_CHANGE;
enum {
    ELEMENT_CHANGE_COMMENT = 0,
    ELEMENT_CHANGE_DESCRIPTION = 1,
    ELEMENT_CHANGE_DISABLED = 2,
    ELEMENT_CHANGE_DISPLAY = 3,
    ELEMENT_CHANGE_DISPLAY_INHERITED = 4,
    ELEMENT_CHANGE_ADDITIONAL_OFFSET = 5,
    ELEMENT_CHANGE_ADDITIONAL_OFFSET_INHERITED = 6,
    ELEMENT_CHANGE_BYTE_ALIGNMENT = 7,
    ELEMENT_CHANGE_BYTE_ALIGNMENT_INHERITED = 8,
    ELEMENT_CHANGE_DELIMITER = 9,
    ELEMENT_CHANGE_DELIMITER_INHERITED = 10,
    ELEMENT_CHANGE_ENCODING = 11,
    ELEMENT_CHANGE_ENCODING_INHERITED = 12,
    ELEMENT_CHANGE_ENDIANNESS = 13,
    ELEMENT_CHANGE_ENDIANNESS_INHERITED = 14,
    ELEMENT_CHANGE_FOLLOW_NULL_REFERENCE = 15,
    ELEMENT_CHANGE_LENGTH = 16,
    ELEMENT_CHANGE_LENGTH_INHERITED = 17,
    ELEMENT_CHANGE_NAME = 18,
    ELEMENT_CHANGE_NUMBER_TYPE = 19,
    ELEMENT_CHANGE_NUMBER_TYPE_INHERITED = 20,
    ELEMENT_CHANGE_PARENT = 21,
    ELEMENT_CHANGE_MASKS = 22,
    ELEMENT_CHANGE_MUST_MATCH = 23,
    ELEMENT_CHANGE_MIN_VALUE = 24,
    ELEMENT_CHANGE_MAX_VALUE = 25,
    ELEMENT_CHANGE_FIXED_VALUES = 26,
    ELEMENT_CHANGE_FIXED_VALUES_INHERITED = 28,
    ELEMENT_CHANGE_REPEAT_MIN = 30,
    ELEMENT_CHANGE_REPEAT_MAX = 31,
    ELEMENT_CHANGE_SIGNED = 32,
    ELEMENT_CHANGE_SIGNED_INHERITED = 33,
    ELEMENT_CHANGE_FILL_COLOR = 34,
    ELEMENT_CHANGE_SCRIPT_SOURCE = 35,
    ELEMENT_CHANGE_SCRIPT = 36,
    ELEMENT_CHANGE_SCRIPT_LANGUAGE = 37,
    ELEMENT_CHANGE_STRING_TYPE = 38,
    ELEMENT_CHANGE_STROKE_COLOR = 39,
    ELEMENT_CHANGE_GRAMMAR_REF_UTI = 40,
    ELEMENT_CHANGE_GRAMMAR_REF_FILE_EXTENSION = 41,
    ELEMENT_CHANGE_GRAMMAR_REF_FILE_NAME = 42,
    ELEMENT_CHANGE_REFERENCED_SIZE_ELEMENT = 43,
    ELEMENT_CHANGE_REFERENCED_STRUCTURE = 44,
    ELEMENT_CHANGE_RELATIVE_TO_ELEMENT = 45,
    ELEMENT_CHANGE_RESULT_MODIFIER = 46,
    ELEMENT_CHANGE_TYPE = 47,
    ELEMENT_CHANGE_UNUSED = 48,
    ELEMENT_CHANGE_VALUE = 49,
    ELEMENT_CHANGE_VALUE_INHERITED = 50
};

/* The classes of structure change into which an element's structure receives its notices. */
enum {
    STRUCTURE_CHANGE_COMMENT = 6,
    STRUCTURE_CHANGE_ELEMENT_COLOR = 38,
    STRUCTURE_CHANGE_ELEMENT_DISPLAY = 39,
    STRUCTURE_CHANGE_ELEMENT_OTHER = 40
};

/* Called before (willChange true) and after every change of the element. */
typedef RC (*FNSTRUCTUREELEMENTCHANGE)(STRUCTURE_ELEMENT *element, bool willChange,
                                       STRUCTURE_ELEMENT_CHANGE change);

/* Reads one element at a position for the parser (see StructureElementReadValue). */
typedef RC (*FN_STRUCTURE_ELEMENT_READ_VALUE)(MAPPING_RUNTIME_DATA *run,
                                              STRUCTURE_ELEMENT *element, int64_t position,
                                              int64_t remaining, VALUE **value, int64_t *length,
                                              bool *failed, bool *enabled);

extern const RGBCOLOR WhiteRgbColor; /* (1, 1, 1): the fill colour when none is set */
extern const RGBCOLOR BlackRgbColor; /* (0, 0, 0): the stroke colour when none is set */

typedef int32_t LENGTH_UNIT;
enum { LENGTH_BYTE = 0, LENGTH_BIT = 1, LENGTH_UNSPECIFIED = 2 };

/* A length: a number or an expression, in bytes or bits, set on the element or inherited.
** The length -1 means the remaining size, -2 the length found in the data. The text and the
** evaluator are kept only while the expression refers to variables (the length is then 0). */
typedef struct _LENGTH_DATA {
    HSTRING hExpression; /* own reference, or null */
    int64_t length;
    EXPEVAL *evaluator; /* own, or null */
    LENGTH_UNIT unit;
    bool set;
} LENGTH_DATA;
extern const LENGTH_DATA NonSetLengthData;       /* length 0, bytes, not set */
extern const LENGTH_DATA NonSetBinaryLengthData; /* length -1, bytes, not set */

/* ---- Creation ------------------------------------------------------------------------ */

/* A new element of type with one reference, a reference to name (none for structure
** elements), and, with initialise, its kind's defaults set as its own. RC_NOT_FOUND for a type
** without a kind; RC_OUT_OF_MEMORY. *element is written only on success. */
RC StructureElementCreate(STRUCTURE_ELEMENT **element, STRUCTURE_ELEMENT_TYPE type,
                          HSTRING name, bool initialise);
/* As StructureElementCreate with one internal reference and no reference. */
RC StructureElementCreateInternal(STRUCTURE_ELEMENT **element, STRUCTURE_ELEMENT_TYPE type,
                                  HSTRING name, bool initialise);
/* Calls the kind's init operation again with the initialise flag. */
RC StructureElementInit(STRUCTURE_ELEMENT *element);
/* A new uninitialised element of source's type and name whose base element is source. */
RC StructureElementCreateClone(STRUCTURE_ELEMENT **element, STRUCTURE_ELEMENT *source);
/* As a clone; for a structure element a new structure of the source structure's grammar
** derives from that structure and is filled with derived elements, and its referencing element
** (a new reference, whose base is source) is handed out. */
RC StructureElementCreateChild(STRUCTURE_ELEMENT **element, STRUCTURE_ELEMENT *source);
/* A new reference to the structure's referencing element. A structure belongs to a grammar,
** so a null structure is RC_INVALID_PARAMETER (traced); nothing is made then. */
RC StructureElementCreateStructure(STRUCTURE_ELEMENT **element, HSTRUCTURE structure);
/* StructureElementCreate with ELEMENT_STRUCTURE_REF and the initialise flag. */
RC StructureElementCreateStructureRef(STRUCTURE_ELEMENT **element, HSTRING name);
/* A copy of source's name, kind data, description and the properties source sets itself
** (repeat counts, must match, minimum and maximum value, colours, fixed values). Comment,
** disabled, script, result modifier, base, wrapper, callbacks, structure and unique ID are not
** copied. RC_NOT_FOUND for a type without a kind; nothing is handed out on failure. */
RC StructureElementCreateCopy(STRUCTURE_ELEMENT **element, STRUCTURE_ELEMENT *source);

/* ---- References ---------------------------------------------------------------------- */

/* Reference count + 1; *reference is element. */
RC StructureElementCreateReference(STRUCTURE_ELEMENT **reference, STRUCTURE_ELEMENT *element);
/* StructureElementCreateReference, then strong count + 1. */
RC StructureElementCreateReferenceStrong(STRUCTURE_ELEMENT **reference,
                                         STRUCTURE_ELEMENT *element);
/* Strong count + 1 without a reference. */
RC StructureElementIncrementStrong(STRUCTURE_ELEMENT *element);
/* Internal count + 1; *reference is element. */
RC StructureElementCreateReferenceInternal(STRUCTURE_ELEMENT **reference,
                                           STRUCTURE_ELEMENT *element);
/* Reference count - 1; the last releases the contents, and the record too when no internal
** reference is left. A wrapper whose release function is set counts as a holder of one
** reference that does not keep the element: when only one is left, the wrapper is untied. An
** element without references traces "Structure element ref count < 0" and
** RC_INVALID_CONTEXT, and its count stays 0. */
RC StructureElementDestroy(STRUCTURE_ELEMENT *element);
/* Strong count - 1, then StructureElementDestroy. */
RC StructureElementDestroyStrong(STRUCTURE_ELEMENT *element);
/* Internal count - 1; frees the record when neither count is left. Below zero: traced,
** RC_INVALID_CONTEXT. */
RC StructureElementDestroyInternal(STRUCTURE_ELEMENT *element);
/* StructureElementDestroy as an FNDESTROY callback. */
RC StructureElementDestroyCallback(void *element);
RC StructureElementQueryStrongRefCount(STRUCTURE_ELEMENT *element, int32_t *count);

/* ---- Base element, identity, place ----------------------------------------------------- */

/* Replaces the base element (an internal reference; none clears it), notice 21. For a
** structure element the structures follow (fill is handed on). */
RC StructureElementSetParent(STRUCTURE_ELEMENT *element, STRUCTURE_ELEMENT *base, bool fill);
/* The base element (borrowed) or null. */
RC StructureElementQueryParent(STRUCTURE_ELEMENT *element, STRUCTURE_ELEMENT **base);
/* Makes the inherited repeat counts, must match, minimum and maximum value and colours the
** element's own; the base link stays. The first failing setter's code is returned. */
RC StructureElementUncoupleFromParent(STRUCTURE_ELEMENT *element);

RC StructureElementQueryType(STRUCTURE_ELEMENT *element, STRUCTURE_ELEMENT_TYPE *type);
/* True when the two types are equal; rejects either missing. */
RC StructureElementQueryEqualTypes(STRUCTURE_ELEMENT *element, STRUCTURE_ELEMENT *other,
                                   bool *equal);
RC StructureElementQueryUniqueID(STRUCTURE_ELEMENT *element, UNIQUE_ID *id);
/* Renames the element (a copy of name; rejects none), notice 18. Inside a structure a name
** that any element there has already, the element's own included, is refused with
** RC_INVALID_CONTEXT after the HIGH line "Element of that name exists already in structure".
** A structure element renames its structure. */
RC StructureElementSetName(STRUCTURE_ELEMENT *element, HSTRING name);
/* The name (borrowed, may be null): a structure element's is its structure's or, without a
** structure, its base element's; a structure reference falls back to its structure's. */
RC StructureElementQueryName(STRUCTURE_ELEMENT *element, HSTRING *name);
/* Stores the enclosing structure (no reference, no notice); a structure element hands it to
** the structure along its chain instead. */
RC StructureElementSetEnclosingStructure(STRUCTURE_ELEMENT *element, HSTRUCTURE structure);
RC StructureElementQueryEnclosingStructure(STRUCTURE_ELEMENT *element, HSTRUCTURE *structure);
/* The grammar of the enclosing structure (borrowed) or null. */
RC StructureElementQueryGrammar(STRUCTURE_ELEMENT *element, GRAMMAR **grammar);
/* The top-level structure that contains the element, or null. */
RC StructureElementQueryBaseStructure(STRUCTURE_ELEMENT *element, HSTRUCTURE *structure);
/* Appends to indices (int32_t entries) the element's index in each enclosing structure,
** outermost first. RC_GRAMMAR_STRUCTURE after "Element not found in enclosing structure!"
** when a structure does not hold the element; RC_OUT_OF_MEMORY. */
RC StructureElementQueryIndexPath(STRUCTURE_ELEMENT *element, DYNAMIC_ARRAY *indices);
/* Removes the element from its structure (the structure's delete and remove operations). */
RC StructureElementDeleteFromStructure(STRUCTURE_ELEMENT *element);
RC StructureElementRemoveFromStructure(STRUCTURE_ELEMENT *element, int32_t flag);

/* ---- Wrapper and notices ------------------------------------------------------------- */

/* Stores the three values, then hands the old wrapper to the old release function (when both
** are set; its failure is returned and the old values are stored again). */
RC StructureElementSetWrapper(STRUCTURE_ELEMENT *element, void *wrapper,
                              FNWRAPPERRELEASE release, FNSTRUCTUREELEMENTCHANGE change);
RC StructureElementQueryWrapper(STRUCTURE_ELEMENT *element, void **wrapper);
/* The will-change notice: the structure first (by the code's class), then the change
** callback. A code outside 0 to 50 is traced as "Element change '%d' not handeled". */
RC StructureElementWillChange(STRUCTURE_ELEMENT *element, STRUCTURE_ELEMENT_CHANGE change);
/* The did-change notice: the change callback first, then the structure. */
RC StructureElementDidChange(STRUCTURE_ELEMENT *element, STRUCTURE_ELEMENT_CHANGE change);

/* ---- Kind-level operations ----------------------------------------------------------- */

/* Turns the element into another kind through the new kind's convert operation, notice 47;
** the same type changes nothing. RC_NOT_FOUND (after the will-change notice) for a type
** without a convert operation. */
RC StructureElementSetType(STRUCTURE_ELEMENT *element, STRUCTURE_ELEMENT_TYPE type);
/* The VALUE_TYPE that reading the element gives (0 for kinds without a value). */
RC StructureElementQueryValueType(STRUCTURE_ELEMENT *element, VALUE_TYPE *valueType);
/* A new evaluator reporting to the log source of the element's grammar, if any. */
RC StructureElementCreateExpressionEvaluator(STRUCTURE_ELEMENT *element, EXPEVAL **evaluator);
/* 0 when the two elements are equal as far as a grammar is concerned. */
int CompareStructureElements(STRUCTURE_ELEMENT *element, STRUCTURE_ELEMENT *other);

/* ---- Common properties ----------------------------------------------------------------- */

/* Comment (notice 0) and description (notice 1): a copy of text, none makes the property
** inherited again. Queries give the text in force (borrowed) or null. */
RC StructureElementSetComment(STRUCTURE_ELEMENT *element, HSTRING comment);
RC StructureElementQueryComment(STRUCTURE_ELEMENT *element, HSTRING *comment);
RC StructureElementSetDescription(STRUCTURE_ELEMENT *element, HSTRING description);
RC StructureElementQueryDescription(STRUCTURE_ELEMENT *element, HSTRING *description);
/* The own flag (notice 2); the query is true when any element along the chain is disabled. */
RC StructureElementSetDisabled(STRUCTURE_ELEMENT *element, bool disabled);
RC StructureElementQueryDisabled(STRUCTURE_ELEMENT *element, bool *disabled);
/* Unused (notice 48); nothing happens when the own stored value equals it, set or not. */
RC StructureElementSetUnused(STRUCTURE_ELEMENT *element, bool unused);
RC StructureElementQueryUnused(STRUCTURE_ELEMENT *element, bool *unused);
/* Repeat counts (notices 30, 31): a number, or an expression evaluated at once when it has
** no variables and kept with its evaluator when it has. Expression failures are returned. */
RC StructureElementSetRepeatMin(STRUCTURE_ELEMENT *element, int64_t number, HSTRING expression);
RC StructureElementSetRepeatMax(STRUCTURE_ELEMENT *element, int64_t number, HSTRING expression);
/* The count in force (default 1); each out-parameter may be null. A structure element that
** does not set its minimum answers with its structure's. */
RC StructureElementQueryRepeatMin(STRUCTURE_ELEMENT *element, int64_t *number,
                                  HSTRING *expression, EXPEVAL **evaluator);
RC StructureElementQueryRepeatMax(STRUCTURE_ELEMENT *element, int64_t *number,
                                  HSTRING *expression, EXPEVAL **evaluator);
/* The inherited setters only make the count local (no notice). */
RC StructureElementSetRepeatMinInherited(STRUCTURE_ELEMENT *element, bool inherited);
RC StructureElementSetRepeatMaxInherited(STRUCTURE_ELEMENT *element, bool inherited);
RC StructureElementQueryRepeatMinInherited(STRUCTURE_ELEMENT *element, bool *inherited);
RC StructureElementQueryRepeatMaxInherited(STRUCTURE_ELEMENT *element, bool *inherited);
/* Must match (notice 23), default false. */
RC StructureElementSetMustMatch(STRUCTURE_ELEMENT *element, bool mustMatch);
RC StructureElementQueryMustMatch(STRUCTURE_ELEMENT *element, bool *mustMatch);
RC StructureElementQueryMustMatchInherited(STRUCTURE_ELEMENT *element, bool *inherited);
/* Minimum and maximum value (notices 24, 25): the element holds a reference of its own on the
** value (none is stored as none, set). Queries give the value in force (borrowed) or null. */
RC StructureElementSetMinValue(STRUCTURE_ELEMENT *element, VALUE *value);
RC StructureElementSetMaxValue(STRUCTURE_ELEMENT *element, VALUE *value);
RC StructureElementQueryMinValue(STRUCTURE_ELEMENT *element, VALUE **value);
RC StructureElementQueryMaxValue(STRUCTURE_ELEMENT *element, VALUE **value);
/* Marks the value local (notice 24 or 25), whatever inherited says. */
RC StructureElementSetMinValueInherited(STRUCTURE_ELEMENT *element, bool inherited);
RC StructureElementSetMaxValueInherited(STRUCTURE_ELEMENT *element, bool inherited);
RC StructureElementQueryMinValueInherited(STRUCTURE_ELEMENT *element, bool *inherited);
RC StructureElementQueryMaxValueInherited(STRUCTURE_ELEMENT *element, bool *inherited);
/* Colours (notices 39 stroke, 34 fill): a colour is stored and set; none makes a set colour
** inherited again (storing black or white). Queries give a pointer to the colour in force,
** valid while the element that holds it lives, or to the default. */
RC StructureElementSetStrokeColor(STRUCTURE_ELEMENT *element, const RGBCOLOR *color);
RC StructureElementSetFillColor(STRUCTURE_ELEMENT *element, const RGBCOLOR *color);
RC StructureElementQueryStrokeColor(STRUCTURE_ELEMENT *element, const RGBCOLOR **color);
RC StructureElementQueryFillColor(STRUCTURE_ELEMENT *element, const RGBCOLOR **color);
RC StructureElementQueryStrokeColorInherited(STRUCTURE_ELEMENT *element, bool *inherited);
RC StructureElementQueryFillColorInherited(STRUCTURE_ELEMENT *element, bool *inherited);
/* Inherited true lets the colour go; false copies the colour in force onto the element. */
RC StructureElementSetStrokeColorInherited(STRUCTURE_ELEMENT *element, bool inherited);
RC StructureElementSetFillColorInherited(STRUCTURE_ELEMENT *element, bool inherited);
/* Script (notice 36): the element keeps a copy; none makes it inherited again. */
RC StructureElementSetScript(STRUCTURE_ELEMENT *element, SCRIPT *script);
RC StructureElementQueryScript(STRUCTURE_ELEMENT *element, SCRIPT **script);
/* Result modifier (notice 46), held by reference. */
RC StructureElementSetResultModifier(STRUCTURE_ELEMENT *element, RESULT_MODIFIER *modifier);
RC StructureElementQueryResultModifier(STRUCTURE_ELEMENT *element, RESULT_MODIFIER **modifier);
/* The value of number and offset elements; other kinds: success without change, none. */
RC StructureElementSetValue(STRUCTURE_ELEMENT *element, HSTRING value);
RC StructureElementSetValueInherited(STRUCTURE_ELEMENT *element, bool inherited);
RC StructureElementQueryValue(STRUCTURE_ELEMENT *element, EXPEVAL **value);
RC StructureElementQueryValueInherited(STRUCTURE_ELEMENT *element, bool *inherited);
/* Offset and structure-reference elements; any other kind: RC_INVALID_CONTEXT. */
RC StructureElementSetReferencedStructure(STRUCTURE_ELEMENT *element, HSTRUCTURE structure);

/* Fixed values (notice 26): the own list holds one reference per value. Adding makes the own
** list the one in force. */
RC StructureElementAddFixedValue(STRUCTURE_ELEMENT *element, VALUE *value);
/* Adds a new value named "<unnamed>" filled by the kind (the next number, an empty string or
** empty binary data); *value (may be null) gets the element's handle, borrowed. */
RC StructureElementAddFixedValueDefault(STRUCTURE_ELEMENT *element, VALUE **value);
/* Removes an entry of the own list; RC_INVALID_PARAMETER for an index outside it. */
RC StructureElementRemoveFixedValue(STRUCTURE_ELEMENT *element, int32_t index);
RC StructureElementQueryFixedValueCount(STRUCTURE_ELEMENT *element, int32_t *count);
/* The value at index of the list in force (borrowed); RC_OUT_OF_RANGE outside it. */
RC StructureElementQueryFixedValue(STRUCTURE_ELEMENT *element, int32_t index, VALUE **value);
RC StructureElementSetFixedValuesInherited(STRUCTURE_ELEMENT *element, bool inherited);
RC StructureElementQueryFixedValuesInherited(STRUCTURE_ELEMENT *element, bool *inherited);

/* ---- Lengths ----------------------------------------------------------------------------- */

/* The element's own length record, or null (kinds without one, or no element). */
LENGTH_DATA *GetLengthDataFromElement(STRUCTURE_ELEMENT *element);
/* Sets the length (notice 16): an expression without variables is evaluated at once; the
** number 0 is stored as -1 (remaining), except for custom elements, and for numbers given an
** expression that gives 0 (such a number reads nothing); LENGTH_UNSPECIFIED keeps the stored unit. A kind without a length traces "Error getting length data of element" and
** succeeds without change. Expression failures are returned without a did-change notice. */
RC StructureElementSetLength(STRUCTURE_ELEMENT *element, int64_t length, HSTRING expression,
                             LENGTH_UNIT unit);
/* Converts the length between bits and bytes (rounding bits up to whole bytes). */
RC StructureElementSetLengthUnit(STRUCTURE_ELEMENT *element, LENGTH_UNIT unit);
/* Inherited true lets the length go (notice 17 when the length in force changes); false
** copies the length in force onto an element whose own number is 0. */
RC StructureElementSetLengthInherited(STRUCTURE_ELEMENT *element, bool inherited);
/* The length in force: -1 for binary and 0 for other kinds when none is set. Each
** out-parameter may be null; the text is borrowed. */
RC StructureElementQueryLength(STRUCTURE_ELEMENT *element, int64_t *length, HSTRING *expression,
                               LENGTH_UNIT *unit);
RC StructureElementQueryLengthUnit(STRUCTURE_ELEMENT *element, LENGTH_UNIT *unit);
/* The own record, or with inherit the first set record along the chain; the constant
** records stand in where nothing is set. Borrowed. */
RC StructureElementQueryLengthData(STRUCTURE_ELEMENT *element, const LENGTH_DATA **data,
                                   bool inherit);
/* The evaluator of the length in force, or null. */
RC StructureElementQueryLengthExpression(STRUCTURE_ELEMENT *element, EXPEVAL **evaluator);
RC StructureElementQueryLengthInherited(STRUCTURE_ELEMENT *element, bool *inherited);
/* Copies number, set flag, unit and a reference to the text; the evaluator is not copied. */
RC _CopyLengthData(LENGTH_DATA *destination, const LENGTH_DATA *source);
/* -1, 0 or 1 by number, then the difference of the units, then the texts. */
int CompareLengthData(const LENGTH_DATA *a, const LENGTH_DATA *b);

/* ---- Kinds and reading ------------------------------------------------------------------- */

/* Reads the element at position (bits) with remaining bits for the parser: the value (new,
** the caller's), the length in bits, failed when the element does not fit, enabled (may be
** null) when it is not disabled and consumed data. Problems of the data are logged, not
** returned. Structure and structure-reference elements are not read here. A missing run or
** element gives RC_INVALID_PARAMETER and writes no output. */
RC StructureElementReadValue(MAPPING_RUNTIME_DATA *run, STRUCTURE_ELEMENT *element,
                             int64_t position, int64_t remaining, VALUE **value,
                             int64_t *length, bool *failed, bool *enabled);
/* The VALUE_TYPE of a kind (signedness 2 means signed). */
VALUE_TYPE ValueTypeFromStructureElementType(STRUCTURE_ELEMENT_TYPE type, SIGNED_TYPE signedType);
/* "binary" ... "structureref", or the display names; "unknown" / "<unknown>" otherwise. */
const char *StructureElementTypeName(STRUCTURE_ELEMENT_TYPE type, bool display);
/* Whether a value of this element may be written back into the bytes. */
RC StructureElementQueryEditable(STRUCTURE_ELEMENT *element, bool *editable);
/* Releases a kind's data through its clean operation, then empties it (type code included).
** RC_NOT_FOUND for a type without a kind. */
RC CleanDataDesc(DATADESC *dataDesc);

#ifdef __cplusplus
}
#endif
