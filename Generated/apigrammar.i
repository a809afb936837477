/*
** apigrammar: Grammar, grammar manager and structure classes of the scripting module, and
** the Python iterators over a grammar's structures and a structure's elements. Included by
** dorvane.i.
**
** Constructed objects own one engine reference. Structures, grammars and elements that
** methods return belong to the engine; their wrappers hold references of their own, and a
** structure's wrapper (an iterator's too) also holds its grammar, which would otherwise tear
** the structure down with itself. Text arguments go to the engine as temporary engine strings
** (null text: a null string), except encodings, which go as plain UTF-8.
*/

%{
#include "grammarmgr.h"
#include "structurereader.h"
#include "structurewriter.h"

#define GRAMMAR_OF(self) ((GRAMMAR *)(self))
#define STRUCTURE_OF(self) ((HSTRUCTURE)(self))

/* The version that grammar files are written in. */
static const char kGrammarFileVersion[] = "1.12";

/* The structure named text among the grammar's top-level structures, or null. The name always
** becomes an engine string, so a null name fails there. */
static HSTRUCTURE grammarStructureNamed(GRAMMAR *grammar, const char *text)
{
    HSTRING name = NULL;
    HSTRUCTURE structure = NULL;
    bool found = false;
    if (API_FAILED(StringCreateFromUtf8String(&name, NULL, text), "StringCreateFromUtf8String"))
        return NULL;
    API_FAILED(GrammarQueryNodeByName(grammar, name, &structure, &found), "GrammarQueryNodeByName");
    apiReleaseString(name);
    return found ? structure : NULL;
}

/* The element at index of structure, or null. */
static STRUCTURE_ELEMENT *structureElementAt(HSTRUCTURE structure, int index)
{
    STRUCTURE_ELEMENT *element = NULL;
    API_FAILED(StructureQueryElementByIndex(structure, index, &element),
               "StructureQueryElementByIndex");
    return element;
}
%}

typedef struct _STRUCTURE *HSTRUCTURE;
#ifdef SWIGPYTHON
/* Not in the shared conventions yet: the overload check of a text argument (setDescription),
** without the bindings' look-up of the char pointer type, which sub-interpreters lack. */
%typemap(typecheck, precedence=SWIG_TYPECHECK_STRING) const char *
    "$1 = $input == Py_None || PyUnicode_Check($input);";
#endif
DORVANE_CLASS(Structure)
DORVANE_CLASS(GrammarManager)
DORVANE_CLASS(Grammar)


/* Python: methods document their signatures; the iterators' methods have empty texts. */
%feature("autodoc", "1");
/* Returned objects hold an engine reference of their own. */
%newobject Grammar::getRootNode;
%newobject Grammar::getStructureByName;
%newobject Grammar::getStructureByIndex;
%extend Grammar {
    Grammar(GrammarManager *manager)
    {
        GRAMMAR *grammar = NULL;
        API_FAILED(GrammarCreate(&grammar, (GRAMMARMANAGER *)manager, 0), "GrammarCreate");
        return (Grammar *)grammar;
    }
    ~Grammar()
    {
        if (GrammarDestroy(GRAMMAR_OF(self)) != 0)
            TRACE_DESTROY_FAILED(self, "GrammarDestroy");
    }
    char const *getDescription()
    {
        HSTRING description = NULL;
        if (API_FAILED(GrammarQueryDescription(GRAMMAR_OF(self), &description),
                       "GrammarQueryDescription"))
            return NULL;
        return apiTextOf(description);
    }
    void setDescription(char const *pszDescription)
    {
        const char *text = pszDescription;
        API_TEXT_SETTER(GrammarSetDescription(GRAMMAR_OF(self), string), "GrammarSetDescription")
    }
    void addStructure(Structure *structure)
    {
        API_FAILED(GrammarAddNode(GRAMMAR_OF(self), STRUCTURE_OF(structure)), "GrammarAddNode");
    }
    void insertStructureAtIndex(Structure *structure, int index)
    {
        API_FAILED(GrammarInsertNodeAtIndex(GRAMMAR_OF(self), STRUCTURE_OF(structure), index),
                   "GrammarInsertNodeAtIndex");
    }
    void deleteStructureAtIndex(int index)
    {
        API_FAILED(GrammarDeleteNodeAtIndex(GRAMMAR_OF(self), index), "GrammarDeleteNodeAtIndex");
    }
    Structure *getRootNode()
    {
        HSTRUCTURE root = NULL;
        API_FAILED(GrammarQueryRootNode(GRAMMAR_OF(self), &root), "GrammarQueryRootNode");
        return (Structure *)structureHold(root);
    }
    void setStartStructure(Structure *startStructure)
    {
        API_FAILED(GrammarSetStartNode(GRAMMAR_OF(self), STRUCTURE_OF(startStructure)),
                   "GrammarSetStartNode");
    }
    Structure *getStructureByName(char const *pszName)
    {
        return (Structure *)structureHold(grammarStructureNamed(GRAMMAR_OF(self), pszName));
    }
    Structure *getStructureByIndex(int index)
    {
        HSTRUCTURE structure = NULL;
        API_FAILED(GrammarQueryNodeByIndex(GRAMMAR_OF(self), index, &structure),
                   "GrammarQueryNodeByIndex");
        return (Structure *)structureHold(structure);
    }
    int getStructureCount()
    {
        int32_t count = 0;
        API_FAILED(GrammarQueryNodeCount(GRAMMAR_OF(self), &count), "GrammarQueryNodeCount");
        return count;
    }
    void setName(char const *pszName)
    {
        const char *text = pszName;
        API_TEXT_SETTER(GrammarSetName(GRAMMAR_OF(self), string), "GrammarSetName")
    }
    char const *getName()
    {
        HSTRING name = NULL;
        if (API_FAILED(GrammarQueryName(GRAMMAR_OF(self), &name), "GrammarQueryName"))
            return NULL;
        return apiTextOf(name);
    }
    void setUTI(char const *pszUTI)
    {
        const char *text = pszUTI;
        API_TEXT_SETTER(GrammarSetUTI(GRAMMAR_OF(self), string), "GrammarSetUTI")
    }
    char const *getUTI()
    {
        HSTRING uti = NULL;
        if (API_FAILED(GrammarQueryUTI(GRAMMAR_OF(self), &uti), "GrammarQueryUTI"))
            return NULL;
        return apiTextOf(uti);
    }
    void setFileExtension(char const *pszFileExtension)
    {
        const char *text = pszFileExtension;
        API_TEXT_SETTER(GrammarSetFileExtension(GRAMMAR_OF(self), string),
                        "GrammarSetFileExtension")
    }
    char const *getFileExtension()
    {
        HSTRING extension = NULL;
        if (API_FAILED(GrammarQueryFileExtension(GRAMMAR_OF(self), &extension),
                       "GrammarQueryFileExtension"))
            return NULL;
        return apiTextOf(extension);
    }
    void readFromFile(char const *pszFile)
    {
        char version[20] = "";
        const char *text = pszFile;
        API_TEXT_SETTER(GrammarReadFromFile(GRAMMAR_OF(self), version, string, NULL, false),
                        "GrammarReadFromFile")
    }
    void writeToFile(char const *pszFile)
    {
        const char *text = pszFile;
        API_TEXT_SETTER(GrammarWriteToFile(GRAMMAR_OF(self), kGrammarFileVersion, string, true),
                        "GrammarWriteToFile")
    }
}

%extend GrammarManager {
    GrammarManager()
    {
        GRAMMARMANAGER *manager = NULL;
        API_FAILED(GrammarManagerCreate(&manager), "GrammarManagerCreate");
        return (GrammarManager *)manager;
    }
    ~GrammarManager()
    {
        if (GrammarManagerDestroy((GRAMMARMANAGER *)self) != 0)
            TRACE_DESTROY_FAILED(self, "GrammarManagerDestroy");
    }
}


/* Returned objects hold an engine reference of their own. */
%newobject Structure::getGrammar;
%newobject Structure::getElementByIndex;
%newobject Structure::getElementByName;
%extend Structure {
    Structure(Grammar *grammar)
    {
        HSTRUCTURE structure = NULL;
        if (API_FAILED(StructureCreate(&structure, GRAMMAR_OF(grammar)), "StructureCreate") ||
            structure == NULL)
            return NULL;
        if (grammarReference(GRAMMAR_OF(grammar)) == NULL) {
            if (StructureDestroy(structure) != 0)
                TRACE_DESTROY_FAILED(structure, "StructureDestroy");
            return NULL;
        }
        return (Structure *)structure;
    }
    ~Structure() { structureRelease(STRUCTURE_OF(self)); }
    void addFloatingStructure(Structure *pStructure)
    {
        API_FAILED(StructureAddFloatingStructure(STRUCTURE_OF(self), STRUCTURE_OF(pStructure)),
                   "StructureAddFloatingStructure");
    }
    Grammar *getGrammar()
    {
        GRAMMAR *grammar = NULL;
        API_FAILED(StructureQueryGrammar(STRUCTURE_OF(self), &grammar), "StructureQueryGrammar");
        return (Grammar *)grammarReference(grammar);
    }
    void setAlignment(int iAlignment)
    {
        API_FAILED(StructureSetAlignment(STRUCTURE_OF(self), iAlignment), "StructureSetAlignment");
    }
    int getAlignment()
    {
        int64_t alignment = 0;
        StructureQueryAlignment(STRUCTURE_OF(self), &alignment);
        return (int)alignment;
    }
    char const *getDescription()
    {
        HSTRING description = NULL;
        if (API_FAILED(StructureQueryDescription(STRUCTURE_OF(self), &description),
                       "StructureQueryDescription"))
            return NULL;
        return apiTextOf(description);
    }
    char const *getName()
    {
        HSTRING name = NULL;
        if (API_FAILED(StructureQueryName(STRUCTURE_OF(self), &name), "StructureQueryName"))
            return NULL;
        return apiTextOf(name);
    }
    void setName(char const *p8zName)
    {
        const char *text = p8zName;
        API_TEXT_SETTER(StructureSetName(STRUCTURE_OF(self), string), "StructureSetName")
    }
    bool getDisabled()
    {
        bool disabled = false;
        API_FAILED(StructureQueryDisabled(STRUCTURE_OF(self), &disabled), "StructureQueryDisabled");
        return disabled;
    }
    void setDisabled(bool fbDisabled)
    {
        API_FAILED(StructureSetDisabled(STRUCTURE_OF(self), fbDisabled), "StructureSetDisabled");
    }
    void setLength(char const *p8zLength, LENGTH_UNIT eLengthUnit)
    {
        const char *text = p8zLength;
        API_TEXT_SETTER(StructureSetLength(STRUCTURE_OF(self), 0, string, eLengthUnit),
                        "StructureSetLength")
    }
    void setRepeatMin(char const *p8zRepeatMin)
    {
        const char *text = p8zRepeatMin;
        API_TEXT_SETTER(StructureSetRepeatMin(STRUCTURE_OF(self), 0, string),
                        "StructureSetRepeatMin")
    }
    void setRepeatMax(char const *p8zRepeatMax)
    {
        const char *text = p8zRepeatMax;
        API_TEXT_SETTER(StructureSetRepeatMax(STRUCTURE_OF(self), 0, string),
                        "StructureSetRepeatMax")
    }
    int getElementCount()
    {
        int32_t count = 0;
        API_FAILED(StructureQueryElementCount(STRUCTURE_OF(self), &count),
                   "StructureQueryElementCount");
        return count;
    }
    Element *getElementByIndex(int index)
    {
        return (Element *)elementReference(structureElementAt(STRUCTURE_OF(self), index));
    }
    Element *getElementByName(char const *name)
    {
        HSTRING string = NULL;
        STRUCTURE_ELEMENT *element = NULL;
        bool found = false;
        if (API_FAILED(StringCreateFromUtf8String(&string, NULL, name),
                       "StringCreateFromUtf8String"))
            return NULL;
        API_FAILED(StructureQueryElementByName(STRUCTURE_OF(self), string, &element, &found),
                   "StructureQueryElementByName");
        apiReleaseString(string);
        return (Element *)elementReference(found ? element : NULL);
    }
    void setBuildingBlock(Structure *pStructure)
    {
        API_FAILED(StructureSetBuildingBlock(STRUCTURE_OF(self), STRUCTURE_OF(pStructure)),
                   "StructureSetBuildingBlock");
    }
    void setDefaultEncoding(char const *pszDefaultEncoding)
    {
        API_FAILED(StructureSetDefaultEncoding(STRUCTURE_OF(self), pszDefaultEncoding),
                   "StructureSetDefaultEncoding");
    }
    char const *getDefaultEncoding()
    {
        const char *encoding = NULL;
        API_FAILED(StructureQueryDefaultEncoding(STRUCTURE_OF(self), &encoding),
                   "StructureQueryDefaultEncoding");
        return encoding;
    }
    void setDefaultEndianness(ENDIAN_TYPE eEndian)
    {
        API_FAILED(StructureSetDefaultEndianness(STRUCTURE_OF(self), eEndian),
                   "StructureSetDefaultEndianness");
    }
    void setDefaultSigned(SIGNED_TYPE eSigned)
    {
        API_FAILED(StructureSetDefaultSigned(STRUCTURE_OF(self), eSigned),
                   "StructureSetDefaultSigned");
    }
    void setDescription(char const *pszDescription)
    {
        const char *text = pszDescription;
        API_TEXT_SETTER(StructureSetDescription(STRUCTURE_OF(self), string),
                        "StructureSetDescription")
    }
    void setDescription(DorString *pString)
    {
        API_FAILED(StructureSetDescription(STRUCTURE_OF(self), (HSTRING)pString),
                   "StructureSetDescription");
    }
    void setEnclosingStructure(Structure *pStructure)
    {
        API_FAILED(StructureSetEnclosingStructure(STRUCTURE_OF(self), STRUCTURE_OF(pStructure)),
                   "StructureSetEnclosingStructure");
    }
    void setFloating(bool fbFloating)
    {
        API_FAILED(StructureSetFloating(STRUCTURE_OF(self), fbFloating), "StructureSetFloating");
    }
    void setLengthOffset(int iLengthOffset)
    {
        API_FAILED(StructureSetLengthOffset(STRUCTURE_OF(self), iLengthOffset),
                   "StructureSetLengthOffset");
    }
    void setRepeatCountElement(Element *pElement)
    {
        API_FAILED(StructureSetRepeatCountElement(STRUCTURE_OF(self), ELEMENT(pElement)),
                   "StructureSetRepeatCountElement");
    }
    void setElementOrder(ORDER_TYPE eOrder)
    {
        API_FAILED(StructureSetOrder(STRUCTURE_OF(self), eOrder), "StructureSetOrder");
    }
    void setParent(HSTRUCTURE hStructureParent, bool fbFillDerivedElements)
    {
        API_FAILED(StructureSetParent(STRUCTURE_OF(self), hStructureParent, fbFillDerivedElements),
                   "StructureSetParent");
    }
    int appendElement(Element *element)
    {
        int32_t index = 0;
        API_FAILED(StructureAppendElement(STRUCTURE_OF(self), ELEMENT(element), &index),
                   "StructureAppendElement");
        return index;
    }
    void insertElementAtIndex(Element *element, int iIndex)
    {
        API_FAILED(StructureInsertElementAtIndex(STRUCTURE_OF(self), ELEMENT(element), iIndex),
                   "StructureInsertElementAtIndex");
    }
    void deleteElementAtIndex(int iIndex)
    {
        API_FAILED(StructureDeleteElementAtIndex(STRUCTURE_OF(self), iIndex),
                   "StructureDeleteElementAtIndex");
    }
}

#ifdef SWIGPYTHON
/* --- Python iterators: a record with a held structure and the next index --- */
%{
typedef struct StructureWalk {
    HSTRUCTURE structure; /* held by structureHold */
    int32_t index;
} StructureWalk;
typedef struct StructureIterator {
    StructureWalk walk;
} StructureIterator;
typedef struct ElementIterator {
    StructureWalk walk;
} ElementIterator;

/* A new walk over structure (held as structureHold holds it), or null with the failure
** raised. An iterator record is its walk. */
static void *structureWalkCreate(HSTRUCTURE structure)
{
    StructureWalk *walk = (StructureWalk *)calloc(1, sizeof *walk);
    if (walk == NULL) {
        PyErr_NoMemory();
        return NULL;
    }
    walk->structure = structureHold(structure);
    if (structure != NULL && walk->structure == NULL) {
        free(walk);
        return NULL;
    }
    return walk;
}

/* Releases the walk's structure and clears it. */
static void structureWalkRelease(StructureWalk *walk)
{
    if (walk->structure != NULL)
        structureRelease(walk->structure);
    walk->structure = NULL;
}

static void structureWalkSetStructure(StructureWalk *walk, HSTRUCTURE structure)
{
    HSTRUCTURE held = structureHold(structure);
    if (structure != NULL && held == NULL)
        return;
    structureWalkRelease(walk);
    walk->structure = held;
}

static int structureWalkCount(StructureWalk *walk)
{
    int32_t count = 0;
    API_FAILED(StructureQueryElementCount(walk->structure, &count), "StructureQueryElementCount");
    return count;
}

/* The element at index; StopIteration at or past the count; null with an error raised. */
static STRUCTURE_ELEMENT *structureWalkElement(StructureWalk *walk, int index)
{
    int32_t count = 0;
    if (API_FAILED(StructureQueryElementCount(walk->structure, &count),
                   "StructureQueryElementCount"))
        return NULL;
    if (index >= count) {
        PyErr_SetNone(PyExc_StopIteration);
        return NULL;
    }
    return structureElementAt(walk->structure, index);
}

/* The top-level structure that the root's element at index holds, or null. */
static HSTRUCTURE structureWalkStructure(StructureWalk *walk, int index)
{
    STRUCTURE_ELEMENT *element = structureWalkElement(walk, index);
    if (element == NULL)
        return NULL;
    STRUCTURE_ELEMENT_TYPE type = 0;
    if (API_FAILED(StructureElementQueryType(element, &type), "StructureElementQueryType"))
        return NULL;
    if (type != ELEMENT_STRUCTURE) {
        TraceFatal(NULL, kSource, __LINE__, "Invalid element type of element '%d' in root structure",
                   index);
        return NULL;
    }
    HSTRUCTURE structure = NULL;
    API_FAILED(StructureElementStructureQueryStructure(element, &structure),
               "StructureElementStructureQueryStructure");
    return structure;
}

static HSTRUCTURE StructureIterator_hRootStructure_get(StructureIterator *self)
{
    return self->walk.structure;
}
static void StructureIterator_hRootStructure_set(StructureIterator *self, HSTRUCTURE structure)
{
    structureWalkSetStructure(&self->walk, structure);
}
static int StructureIterator_iCurrentIndex_get(StructureIterator *self) { return self->walk.index; }
static void StructureIterator_iCurrentIndex_set(StructureIterator *self, int index)
{
    self->walk.index = index;
}
static HSTRUCTURE ElementIterator_hStructure_get(ElementIterator *self)
{
    return self->walk.structure;
}
static void ElementIterator_hStructure_set(ElementIterator *self, HSTRUCTURE structure)
{
    structureWalkSetStructure(&self->walk, structure);
}
static int ElementIterator_iCurrentIndex_get(ElementIterator *self) { return self->walk.index; }
static void ElementIterator_iCurrentIndex_set(ElementIterator *self, int index)
{
    self->walk.index = index;
}
%}

%nodefaultctor StructureIterator;
%nodefaultdtor StructureIterator;
%nodefaultctor ElementIterator;
%nodefaultdtor ElementIterator;
typedef struct StructureIterator {} StructureIterator;
typedef struct ElementIterator {} ElementIterator;
%feature("autodoc", "");
%feature("docstring", "");

/* Returned objects hold an engine reference of their own. */
%newobject StructureIterator::__getitem__;
%newobject StructureIterator::nextElement;
%extend StructureIterator {
    HSTRUCTURE hRootStructure;
    int iCurrentIndex;
    StructureIterator(Grammar *grammar)
    {
        HSTRUCTURE root = NULL;
        if (API_FAILED(GrammarQueryRootNode(GRAMMAR_OF(grammar), &root), "GrammarQueryRootNode"))
            return NULL;
        return (StructureIterator *)structureWalkCreate(root);
    }
    ~StructureIterator()
    {
        structureWalkRelease(&self->walk);
        free(self);
    }
    int currentIndex() { return self->walk.index; }
    int __len__() { return structureWalkCount(&self->walk); }
    Structure *__getitem__(int index)
    {
        return (Structure *)structureHold(structureWalkStructure(&self->walk, index));
    }
    Structure *nextElement()
    {
        HSTRUCTURE structure = structureWalkStructure(&self->walk, self->walk.index);
        if (structure != NULL)
            self->walk.index++;
        return (Structure *)structureHold(structure);
    }
}

/* Returned objects hold an engine reference of their own. */
%newobject ElementIterator::__getitem__;
%newobject ElementIterator::nextElement;
%extend ElementIterator {
    HSTRUCTURE hStructure;
    int iCurrentIndex;
    ElementIterator(Structure *structure)
    {
        return (ElementIterator *)structureWalkCreate(STRUCTURE_OF(structure));
    }
    ~ElementIterator()
    {
        structureWalkRelease(&self->walk);
        free(self);
    }
    int currentIndex() { return self->walk.index; }
    int __len__() { return structureWalkCount(&self->walk); }
    Element *__getitem__(int index)
    {
        return (Element *)elementReference(structureWalkElement(&self->walk, index));
    }
    Element *nextElement()
    {
        STRUCTURE_ELEMENT *element = structureWalkElement(&self->walk, self->walk.index);
        if (element != NULL)
            self->walk.index++;
        return (Element *)elementReference(element);
    }
}
#endif
