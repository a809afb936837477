/*
** apielement: Element and mask classes of the scripting module. Included by dorvane.i.
**
** Element wraps a grammar element, Mask a named bit mask. Objects made by the constructors
** own one engine reference; every element, structure, value or mask a method returns belongs
** to the engine, and its wrapper holds a reference of its own that it drops when collected.
** Lua ignores engine result codes (outputs keep their zero values); Python raises the code of
** the first engine call that fails.
*/

%{
/* The classes of the next two files, for the methods here that name them. */
typedef struct Structure Structure;
typedef struct GrammarManager GrammarManager;
typedef struct Grammar Grammar;
typedef struct Results Results;
typedef struct Result Result;

#include "dvgrammar.h"
#include "elementnumber.h"
#include "elementoffset.h"
#include "elementstring.h"
#include "elementstructure.h"
#include "mask.h"
#include "results.h"
#include "structure.h"

/* A new reference to a borrowed handle, for a wrapper that drops it when collected: scripts
** never hold what the engine has released. Null stays null; a failure gives null. */
#define API_REFERENCE(NAME, TYPE, CREATE)                                                          \
    static TYPE NAME(TYPE handle)                                                                  \
    {                                                                                              \
        TYPE reference = NULL;                                                                     \
        if (handle != NULL && API_FAILED(CREATE(&reference, handle), #CREATE))                     \
            return NULL;                                                                           \
        return reference;                                                                          \
    }
API_REFERENCE(elementReference, STRUCTURE_ELEMENT *, StructureElementCreateReference)
API_REFERENCE(grammarReference, GRAMMAR *, GrammarCreateReference)
API_REFERENCE(maskReference, MASK *, MaskCreateReference)
API_REFERENCE(valueReference, VALUE *, ValueCreateReference)
API_REFERENCE(byteViewReference, BYTEVIEW *, ByteViewCreateReference)
API_REFERENCE(resultReference, RESULT *, ResultCreateReference)

/* A structure for a wrapper: one reference to it and one to its grammar, which would otherwise
** tear the structure down with itself. Null stays null; a failure gives null. */
static HSTRUCTURE structureHold(HSTRUCTURE structure)
{
    GRAMMAR *grammar = NULL;
    HSTRUCTURE reference = NULL;
    if (structure == NULL ||
        API_FAILED(StructureQueryGrammar(structure, &grammar), "StructureQueryGrammar") ||
        (grammar != NULL && grammarReference(grammar) == NULL))
        return NULL;
    if (API_FAILED(StructureCreateReference(&reference, structure), "StructureCreateReference")) {
        if (grammar != NULL && GrammarDestroy(grammar) != 0)
            TRACE_DESTROY_FAILED(grammar, "GrammarDestroy");
        return NULL;
    }
    return reference;
}

/* Drops what structureHold (or a constructor) took: the structure, then its grammar. */
static void structureRelease(HSTRUCTURE structure)
{
    GRAMMAR *grammar = NULL;
    StructureQueryGrammar(structure, &grammar);
    if (StructureDestroy(structure) != 0)
        TRACE_DESTROY_FAILED(structure, "StructureDestroy");
    if (grammar != NULL && GrammarDestroy(grammar) != 0)
        TRACE_DESTROY_FAILED(grammar, "GrammarDestroy");
}

/* The engine string for text (null for null text) in *string. */
static RC apiTextString(const char *text, HSTRING *string)
{
    *string = NULL;
    return text == NULL ? 0 : StringCreateFromUtf8String(string, NULL, text);
}

/* Releases a temporary engine string; a failure is traced only. */
static void apiReleaseString(HSTRING string)
{
    if (string != NULL && StringDestroy(string) != 0)
        TRACE_DESTROY_FAILED(string, "StringDestroy");
}

/* The UTF-8 text of an engine string (borrowed), null for none or after a failure. */
static const char *apiTextOf(HSTRING string)
{
    const char *text = NULL;
    if (string != NULL)
        API_FAILED(StringQueryUTF8String(string, &text), "StringQueryUTF8String");
    return text;
}
%}

/* Calls an engine setter that takes one temporary engine string made from text (null text:
** a null string) and reports the setter's code under its own name. */
%define API_TEXT_SETTER(CALL, NAME)
    HSTRING string = NULL;
    if (API_FAILED(apiTextString(text, &string), "StringCreateFromUtf8String"))
        return;
    API_FAILED(CALL, NAME);
    apiReleaseString(string);
%enddef

/* The grammar model's enumerations cross as plain integers. */
typedef int STRUCTURE_ELEMENT_TYPE;
typedef int LENGTH_UNIT;
typedef int NUMBER_TYPE;
typedef int NUMBER_DISPLAY_TYPE;
typedef int STRING_LENGTH_TYPE;
typedef int SIGNED_TYPE;
typedef int ORDER_TYPE;


%{
#define ELEMENT(self) ((STRUCTURE_ELEMENT *)(self))
#define MASK_OF(self) ((MASK *)(self))

/* The element's length as a new text: its expression, else the number in decimal. */
static char *elementLengthText(STRUCTURE_ELEMENT *element)
{
    int64_t length = 0;
    HSTRING expression = NULL;
    LENGTH_UNIT unit = 0;
    StructureElementQueryLength(element, &length, &expression, &unit);
    const char *text = apiTextOf(expression);
    if (text != NULL)
        return strdup(text);
    char number[24];
    snprintf(number, sizeof number, "%lld", (long long)length);
    return strdup(number);
}
%}

DORVANE_CLASS(Mask)
DORVANE_CLASS(Element)
/* Number types and string length kinds of elements, members of Element and (Lua only; Python
** types are built in) module constants Element_<name>. */
%extend Element {
    %constant int NUMBER_INTEGER = 1;
    %constant int NUMBER_FLOAT = 2;
    %constant int STRING_LENGTH_FIXED = 1;
    %constant int STRING_LENGTH_ZERO_TERMINATED = 2;
    %constant int STRING_LENGTH_PASCAL = 3;
    %constant int STRING_LENGTH_DELIMITER_TERMINATED = 4;
}

/* Python: each method of Element documents its signature; Mask methods have no text. */
%feature("autodoc", "1");
%newobject Element::getLength;
/* Returned objects hold an engine reference of their own. */
%newobject Element::getEnclosingStructure;
%newobject Element::getMinValue;
%newobject Element::getMaxValue;
%newobject Element::getParent;
%newobject Element::getStructure;
%extend Element {
    Element(STRUCTURE_ELEMENT_TYPE type, char const *name, bool initialise)
    {
        HSTRING string = NULL;
        STRUCTURE_ELEMENT *element = NULL;
        if (API_FAILED(apiTextString(name, &string), "StringCreateFromUtf8String"))
            return NULL;
        API_FAILED(StructureElementCreate(&element, type, string, initialise),
                   "StructureElementCreate");
        apiReleaseString(string);
        return (Element *)element;
    }
    ~Element()
    {
        if (StructureElementDestroy(ELEMENT(self)) != 0)
            TRACE_DESTROY_FAILED(self, "StructureElementDestroy");
    }
    char const *getName()
    {
        HSTRING name = NULL;
        if (API_FAILED(StructureElementQueryName(ELEMENT(self), &name),
                       "StructureElementQueryName"))
            return NULL;
        return apiTextOf(name);
    }
    void setName(char const *p8zName)
    {
        const char *text = p8zName;
        API_TEXT_SETTER(StructureElementSetName(ELEMENT(self), string), "StructureElementSetName")
    }
    char const *getComment()
    {
        HSTRING comment = NULL;
        if (API_FAILED(StructureElementQueryComment(ELEMENT(self), &comment),
                       "StructureElementQueryComment"))
            return NULL;
        return apiTextOf(comment);
    }
    char const *getDescription()
    {
        HSTRING description = NULL;
        if (API_FAILED(StructureElementQueryDescription(ELEMENT(self), &description),
                       "StructureElementQueryDescription"))
            return NULL;
        return apiTextOf(description);
    }
    void setDescription(char const *p8zDescription)
    {
        const char *text = p8zDescription;
        API_TEXT_SETTER(StructureElementSetDescription(ELEMENT(self), string),
                        "StructureElementSetDescription")
    }
    void setDisabled(bool disabled)
    {
        API_FAILED(StructureElementSetDisabled(ELEMENT(self), disabled),
                   "StructureElementSetDisabled");
    }
    void addFixedValue(Value *value)
    {
        API_FAILED(StructureElementAddFixedValue(ELEMENT(self), (VALUE *)value),
                   "StructureElementAddFixedValue");
    }
    Structure *getEnclosingStructure()
    {
        HSTRUCTURE structure = NULL;
        API_FAILED(StructureElementQueryEnclosingStructure(ELEMENT(self), &structure),
                   "StructureElementQueryEnclosingStructure");
        return (Structure *)structureHold(structure);
    }
    char *getLength() { return elementLengthText(ELEMENT(self)); }
    LENGTH_UNIT getLengthUnit()
    {
        LENGTH_UNIT unit = 0;
        StructureElementQueryLength(ELEMENT(self), NULL, NULL, &unit);
        return unit;
    }
    void setColorRgb(float red, float green, float blue)
    {
        const RGBCOLOR color = {red, green, blue};
        API_FAILED(StructureElementSetFillColor(ELEMENT(self), &color),
                   "StructureElementSetFillColor");
    }
    void setLength(char const *p8zLength, LENGTH_UNIT eLengthUnit)
    {
        const char *text = p8zLength;
        API_TEXT_SETTER(StructureElementSetLength(ELEMENT(self), 0, string, eLengthUnit),
                        "StructureElementSetLength")
    }
    STRUCTURE_ELEMENT_TYPE getType()
    {
        STRUCTURE_ELEMENT_TYPE type = 0;
        API_FAILED(StructureElementQueryType(ELEMENT(self), &type), "StructureElementQueryType");
        return type;
    }
    bool mustMatch()
    {
        bool mustMatch = false;
        StructureElementQueryMustMatch(ELEMENT(self), &mustMatch);
        return mustMatch;
    }
    void setMustMatch(bool fbMustMatch)
    {
        API_FAILED(StructureElementSetMustMatch(ELEMENT(self), fbMustMatch),
                   "StructureElementSetMustMatch");
    }
    Value *getMinValue()
    {
        VALUE *value = NULL;
        StructureElementQueryMinValue(ELEMENT(self), &value);
        return (Value *)valueReference(value);
    }
    Value *getMaxValue()
    {
        VALUE *value = NULL;
        StructureElementQueryMaxValue(ELEMENT(self), &value);
        return (Value *)valueReference(value);
    }
    Element *getParent()
    {
        STRUCTURE_ELEMENT *base = NULL;
        API_FAILED(StructureElementQueryParent(ELEMENT(self), &base),
                   "StructureElementQueryParent");
        return (Element *)elementReference(base);
    }
    NUMBER_DISPLAY_TYPE getNumberDisplayType()
    {
        NUMBER_DISPLAY_TYPE display = 0;
        API_FAILED(StructureElementNumberQueryDisplay(ELEMENT(self), &display),
                   "StructureElementNumberQueryDisplay");
        return display;
    }
    void setNumberDisplayType(NUMBER_DISPLAY_TYPE numberDisplayType)
    {
        API_FAILED(StructureElementNumberSetDisplay(ELEMENT(self), numberDisplayType),
                   "StructureElementNumberSetDisplay");
    }
    void setNumberType(NUMBER_TYPE eNumberType)
    {
        API_FAILED(StructureElementNumberSetType(ELEMENT(self), eNumberType),
                   "StructureElementNumberSetType");
    }
    NUMBER_TYPE getNumberType()
    {
        NUMBER_TYPE type = 0;
        API_FAILED(StructureElementNumberQueryType(ELEMENT(self), &type),
                   "StructureElementNumberQueryType");
        return type;
    }
    void setEndianness(ENDIAN_TYPE eEndian)
    {
        API_FAILED(StructureElementNumberSetEndianess(ELEMENT(self), eEndian),
                   "StructureElementNumberSetEndianess");
    }
    ENDIAN_TYPE getEndianness()
    {
        ENDIAN_TYPE order = 0;
        API_FAILED(StructureElementNumberQueryEndianess(ELEMENT(self), &order),
                   "StructureElementNumberQueryEndianess");
        return order;
    }
    void setSigned(bool signedElement)
    {
        API_FAILED(StructureElementNumberSetSigned(ELEMENT(self), signedElement ? 2 : 1),
                   "StructureElementNumberSetSigned");
    }
    bool isSigned()
    {
        SIGNED_TYPE signedType = 0;
        API_FAILED(StructureElementNumberQuerySigned(ELEMENT(self), &signedType),
                   "StructureElementNumberQuerySigned");
        return signedType == 2;
    }
    void setAdditionalOffset(char const *p8zAdditionalOffset)
    {
        const char *text = p8zAdditionalOffset;
        API_TEXT_SETTER(StructureElementOffsetSetAdditionalOffset(ELEMENT(self), 0, string, 0),
                        "StructureElementOffsetSetAdditionalOffset")
    }
    char const *getEncoding()
    {
        const char *encoding = NULL;
        API_FAILED(StructureElementStringQueryEncoding(ELEMENT(self), &encoding),
                   "StructureElementStringQueryEncoding");
        return encoding;
    }
    void setEncoding(char const *pszEncoding)
    {
        API_FAILED(StructureElementStringSetEncoding(ELEMENT(self), pszEncoding),
                   "StructureElementStringSetEncoding");
    }
    size_t getBytesPerChar()
    {
        uint64_t bytes = 0;
        StructureElementStringQueryBytesPerChar(ELEMENT(self), &bytes);
        return (size_t)bytes;
    }
    STRING_LENGTH_TYPE getLengthType()
    {
        STRING_LENGTH_TYPE type = 0;
        StructureElementStringQueryType(ELEMENT(self), &type);
        return type;
    }
    Structure *getStructure()
    {
        HSTRUCTURE structure = NULL;
        StructureElementStructureQueryStructure(ELEMENT(self), &structure);
        return (Structure *)structureHold(structure);
    }
}

%feature("autodoc", "");
%extend Mask {
    Mask()
    {
        MASK *mask = NULL;
        API_FAILED(MaskCreate(&mask), "MaskCreate");
        return (Mask *)mask;
    }
    ~Mask()
    {
        if (MaskDestroy(MASK_OF(self)) != 0)
            TRACE_DESTROY_FAILED(self, "MaskDestroy");
    }
    char const *getName()
    {
        HSTRING name = NULL;
        MaskQueryName(MASK_OF(self), &name);
        return apiTextOf(name);
    }
    char const *getDescription()
    {
        HSTRING description = NULL;
        MaskQueryDescription(MASK_OF(self), &description);
        return apiTextOf(description);
    }
    unsigned long long getValue()
    {
        uint64_t value = 0;
        MaskQueryValue(MASK_OF(self), &value);
        return value;
    }
}
