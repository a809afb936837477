/*
** elementint: the element record and the kind table, shared by the element modules only
** (c/element and the kind modules c/element<kind>). C++; not part of the engine's interface.
**
** Each element holds its kind's data in a DATADESC: the type code and a variant with the
** data of exactly that kind. Code that reads kind data along a base chain asks for the kind it
** wants (KindData) and gets null from an element of another kind, so typed data are never
** reinterpreted. A kind is reached through its DATADESC_CALLBACKS record in the kind table.
*/
#pragma once
#include <atomic>
#include <ctime>
#include <variant>
#include <vector>

#include "bytearray.h"
#include "dvgrammar.h"
#include "element.h"
#include "elementkinddata.h"
#include "resultmodifier.h"
#include "sem.h"
#include "sortcol.h"
#include "structure.h"

/* ---- Kind data ------------------------------------------------------------------------- */

struct BINARY_DATA {
    LENGTH_DATA length;
};

struct CUSTOM_DATA {
    SCRIPT *script;          /* counted reference, or null */
    bool writesBack;         /* the cached answer of the script */
    time_t answeredAt;       /* the script's change time when the answer was taken */
    LENGTH_DATA length;
};

struct GRAMMARREF_DATA {
    HSTRING fileName; /* own copies, or null */
    HSTRING uti;
    HSTRING extension;
    GRAMMAR *grammar; /* found by the last reading, with a reference and a change callback */
    GRAMMAR *owner;   /* the grammar that held the element then: the callback's context */
};

using KIND_DATA = std::variant<std::monostate, BINARY_DATA, CUSTOM_DATA, GRAMMARREF_DATA, NUMBER_DATA, OFFSET_DATA,
                                STRING_DATA, SCRIPT_DATA, STRUCTURE_DATA>;

struct _DATADESC {
    STRUCTURE_ELEMENT_TYPE type;
    KIND_DATA data;
};

/* The data of kind K in dataDesc, or null when it holds another kind. */
template <class K> K *KindData(DATADESC *dataDesc)
{
    return dataDesc ? std::get_if<K>(&dataDesc->data) : nullptr;
}

/* The operations of one kind; a missing slot is null. */
struct DATADESC_CALLBACKS {
    STRUCTURE_ELEMENT_TYPE type;
    RC (*init)(DATADESC *dataDesc, STRUCTURE_ELEMENT *element, bool initialise);
    RC (*clean)(DATADESC *dataDesc);
    RC (*copy)(DATADESC *destination, DATADESC *source);
    int (*compareWithParent)(DATADESC *a, DATADESC *b, STRUCTURE_ELEMENT *elementB);
    RC (*convert)(DATADESC *dataDesc);
    RC (*queryEditable)(DATADESC *dataDesc, LOGSRC *logSource, bool *editable);
    FN_STRUCTURE_ELEMENT_READ_VALUE read;
};

extern const DATADESC_CALLBACKS DataDescCallbacksBinary;
extern const DATADESC_CALLBACKS DataDescCallbacksCustom;
extern const DATADESC_CALLBACKS DataDescCallbacksGrammar;
extern const DATADESC_CALLBACKS DataDescCallbacksNumber;
extern const DATADESC_CALLBACKS DataDescCallbacksOffset;
extern const DATADESC_CALLBACKS DataDescCallbacksScript;
extern const DATADESC_CALLBACKS DataDescCallbacksString;
extern const DATADESC_CALLBACKS DataDescCallbacksStructure;
extern const DATADESC_CALLBACKS DataDescCallbacksStructRef;

/* The length record at the head of the data of the binary, number, offset and string kinds
** (and of structure references, which keep the offset kind's data), or null. */
LENGTH_DATA *HeadLengthData(DATADESC *dataDesc);

/* The query-editable operation of the kinds that are always editable. */
RC DataDescAlwaysEditable(DATADESC *dataDesc, LOGSRC *logSource, bool *editable);

/* The kind record of type, or null. */
const DATADESC_CALLBACKS *FindDataDescCallbacks(STRUCTURE_ELEMENT_TYPE type);

/* ---- The element record ---------------------------------------------------------------- */

struct REPEAT_COUNT {
    int64_t number;
    HSTRING expression; /* own copy, kept while the expression has variables */
    EXPEVAL *evaluator;
    bool set;
};

struct _STRUCTURE_ELEMENT { /* flags gathered in two runs, which keeps the record small */
    uint32_t magic;
    std::atomic<int32_t> references; /* the three counts */
    std::atomic<int32_t> internalReferences;
    std::atomic<int32_t> strongReferences;
    UNIQUE_ID uniqueId;
    bool disabled;
    bool unused, unusedSet;
    bool mustMatch;
    STRUCTURE_ELEMENT *base;
    HSTRING comment;
    HSTRING description;
    HSTRUCTURE enclosing;
    HSTRING name;
    DATADESC dataDesc;
    REPEAT_COUNT repeatMin, repeatMax;
    RESULT_MODIFIER *resultModifier;
    VALUE *minValue; /* counted reference, or null */
    VALUE *maxValue;
    SCRIPT *script;                   /* own copy */
    std::vector<VALUE *> fixedValues; /* one reference each */
    void *wrapper;
    FNWRAPPERRELEASE wrapperRelease;
    FNSTRUCTUREELEMENTCHANGE change;
    RGBCOLOR strokeColor;
    RGBCOLOR fillColor;
    bool mustMatchSet;
    bool minValueSet;
    bool maxValueSet;
    bool strokeColorSet;
    bool fillColorSet;
    bool scriptSet;
    bool fixedValuesSet;
    bool releasing; /* contents being released: a nested last release leaves the record */
};

/* The first element along the chain (element first) for which has(e) holds, or null. */
template <class P> STRUCTURE_ELEMENT *FirstInChain(STRUCTURE_ELEMENT *element, P has)
{
    for (STRUCTURE_ELEMENT *e = element; e; e = e->base)
        if (has(e))
            return e;
    return nullptr;
}

/* ---- Reading ------------------------------------------------------------------------------ */

/* What the readers take from a parse run: the run itself (for expressions with variables, the
** dynamic byte order and the script engines; null when reading outside a parse), the byte view,
** the log source, the value in which the parser leaves each evaluated expression, the string
** factory, the results that scripts add to and the grammar being parsed. */
struct ELEMENT_READ_CONTEXT {
    MAPPING_RUNTIME_DATA *run;
    BYTEVIEW *view;
    LOGSRC *logSource;
    VALUE *value;
    STRINGFACTORY *factory;
    struct _RESULTS *results;
    GRAMMAR *grammar;
};

/* The length number of the record in force for a reader: its number, or the result of running
** its evaluator through the parser (RC_INVALID_CONTEXT outside a parse). */
RC ElementEvaluateLength(const ELEMENT_READ_CONTEXT *context, STRUCTURE_ELEMENT *element,
                         const LENGTH_DATA *data, int64_t *length);

/* The element's name as UTF-8 for messages ("" without one). */
const char *ElementNameForMessage(STRUCTURE_ELEMENT *element);

/* *bits = number × bitsPerUnit; false when that is negative or does not fit 64 bits. */
bool ElementLengthBits(int64_t number, int64_t bitsPerUnit, int64_t *bits);

/* Logs that element's length number (in unitName) cannot be read ("tag" 1, error: a length
** the engine cannot honour is never read some other way in silence). */
RC ElementLogLengthOutOfRange(const ELEMENT_READ_CONTEXT *context, const char *tag, const char *kind,
                              STRUCTURE_ELEMENT *element, int64_t position, int64_t number,
                              const char *unitName);

/* The binary kind's reading with what context gives. */
RC ReadBinaryElement(const ELEMENT_READ_CONTEXT *context, STRUCTURE_ELEMENT *element, int64_t position,
                     int64_t remaining, VALUE **value, int64_t *length, bool *failed, bool *enabled);

/* Parses expression into *evaluator (made for element when null). With variables the evaluator
** stays and *text gets a copy of the expression; otherwise the expression is evaluated at once
** as wantedType into *number and the evaluator released. */
RC ParseExpression(STRUCTURE_ELEMENT *element, HSTRING expression, int32_t wantedType, EXPEVAL **evaluator,
                   HSTRING *text, int64_t *number);

/* Releases a length record's text and evaluator, tracing failures from source. */
void ReleaseLengthData(LENGTH_DATA *data, const char *source);

/* Releases a string held by a record and clears the field; a failure is traced from source. */
void ReleaseString(HSTRING *string, const char *source);

/* ---- Services of the parser (c/structuremapper) ----------------------------------------- */
extern "C" {
RC MappingRuntimeDataQueryReadContext(MAPPING_RUNTIME_DATA *run, ELEMENT_READ_CONTEXT *context);
RC MappingRuntimeDataQueryDynamicEndianness(MAPPING_RUNTIME_DATA *run, ENDIAN_TYPE *order);
RC CallExpressionEvaluator(EXPEVAL *evaluator, struct _RESULTS *results, STRUCTURE_ELEMENT *element,
                           MAPPING_RUNTIME_DATA *run, VALUE_TYPE type);
}
