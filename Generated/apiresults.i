/*
** apiresults: Result and results classes of the scripting module, and the Python iterators
** over a result's children and a collection's position index. Included by dorvane.i.
**
** Results and Result objects made by their constructors own one engine reference; results
** that methods return belong to their collection. Byte positions and lengths are multiplied
** by 8 on the way in; the "Bits" methods take bits. Iterators own only their record.
*/

%{
#include "gio.h"
#include "resultsexport.h"

#define RESULT_OF(self) ((RESULT *)(self))
#define RESULTS_OF(self) ((RESULTS *)(self))

/* Open mode of export files: create or truncate, write. */
enum { kExportOpenMode = 6 };
%}

typedef struct _RESULTS *HPARSINGRESULTS;
typedef struct _RESULT *HPARSINGRESULT;
typedef int RESULT_TYPE;
typedef int RESULTS_EXPORT_FORMAT;

/* A result belongs to a collection: nil / None is refused. */
%apply SWIGTYPE *NONNULL { HPARSINGRESULTS results };

%{
/* The result of collection added just before result (null: the last one added), or null. */
static RESULT *resultBefore(RESULTS *results, RESULT *result)
{
    RESULT *previous = NULL;
    bool found = false;
    ResultsQueryPrev(results, result, &previous, &found);
    return found ? previous : NULL;
}

/* The most recently added result named name, or null; the search stops at a name that cannot
** be converted. */
static RESULT *resultNamed(RESULTS *results, const char *name)
{
    for (RESULT *result = name == NULL ? NULL : resultBefore(results, NULL); result != NULL;
         result = resultBefore(results, result)) {
        HSTRING string = NULL;
        if (API_FAILED(ResultQueryName(result, &string), "ResultQueryName"))
            return NULL;
        if (string == NULL)
            continue;
        const char *text = NULL;
        RC rc = StringQueryUTF8String(string, &text);
        if (rc != 0) {
            const char *reason = "";
            ErrorQueryText(rc, &reason);
            TraceFatal(NULL, kSource, __LINE__, "Encountered error '%s' ('%d')", reason, rc);
            return NULL;
        }
        if (strcmp(text, name) == 0)
            return result;
    }
    return NULL;
}

/* Adds a structure start at startPos bytes, named name (Lua: nil for none). */
static RESULT *resultsAddStart(RESULTS *results, HSTRUCTURE structure, long long startPos,
                               int iteration, const char *name, bool linked)
{
    HSTRING string = NULL;
    RESULT *result = NULL;
    if (API_FAILED(StringCreateFromUtf8String(&string, NULL, name), "StringCreateFromUtf8String"))
        return NULL;
    API_FAILED(ResultsAddStructureStart(results, NULL, structure, (uint64_t)startPos * 8, iteration,
                                        string, linked, &result),
               "ResultsAddStructureStart");
    apiReleaseString(string);
    return resultReference(result);
}

/* Adds an element result of bits inside the innermost open structure. */
/* Whether a script's structure start stands open: the root is none of them. Otherwise the
** failure is raised as Wrong Context under function. */
static bool resultsStructureOpen(RESULTS *results, const char *function)
{
    int32_t open = 0;
    const RC rc = ResultsQueryOpenStructureCount(results, &open);
    if (API_FAILED(rc, "ResultsQueryOpenStructureCount") || API_REFUSED(rc))
        return false;
    if (open > 0)
        return true;
    API_FAILED(RC_WRONG_CONTEXT, function);
    return false;
}

static RESULT *resultsAddElement(RESULTS *results, STRUCTURE_ELEMENT *element, long long bits,
                                 int iteration, VALUE *value)
{
    RESULT *result = NULL;
    if (!resultsStructureOpen(results, "ResultsAddStructureElement"))
        return NULL;
    API_FAILED(ResultsAddStructureElement(results, NULL, element, bits, iteration, value, &result),
               "ResultsAddStructureElement");
    return resultReference(result);
}

/* Writes the export into the file at path, which it creates or truncates; nothing is
** written when it cannot be opened or the format is unknown. */
static void resultsExport(RESULTS *results, const char *path, RESULTS_EXPORT_FORMAT format)
{
    /* An unknown format is refused before the file is opened, which would empty it. */
    if (format != EXPORT_RESULTS_FORMAT_TEXT && format != EXPORT_RESULTS_FORMAT_XML) {
        API_FAILED(ResultsExportToFile(results, NULL, format), "ResultsExportToFile");
        return;
    }
    GIO *gio = apiOpenFile(path, kExportOpenMode);
    if (gio == NULL)
        return;
    API_FAILED(ResultsExportToFile(results, gio, format), "ResultsExportToFile");
    apiCloseFile(gio);
}
%}

#ifdef SWIGPYTHON
%{
/* The result's display text as a new str, None when there is none, null with the failure
** raised. */
static PyObject *resultText(RESULT *result)
{
    HSTRING string = NULL;
    if (API_FAILED(StringCreate(&string, NULL), "StringCreate"))
        return NULL;
    PyObject *text = NULL;
    if (!API_FAILED(ResultQueryStringRepresentation(result, string, false, NULL),
                    "ResultQueryStringRepresentation")) {
        const char *utf8 = NULL;
        if (!API_FAILED(StringQueryUTF8String(string, &utf8), "StringQueryUTF8String"))
            text = SWIG_FromCharPtr(utf8);
    }
    apiReleaseString(string);
    return text;
}
%}
#endif

%{
/* The collection of a result, or null for a detached one. */
static const void *resultCollection(void *result)
{
    RESULTS *results = NULL;
    ResultQueryResults(RESULT_OF(result), &results);
    return results;
}
%}

DORVANE_RUN_OBJECT(Results, $1)
DORVANE_RUN_OBJECT(Result, resultCollection($1))
DORVANE_CLASS(Results)
DORVANE_CLASS(Result)

%feature("autodoc", "1");
/* Returned objects hold an engine reference of their own. */
%newobject Results::addStructureStart;
%newobject Results::addStructureStartAtPosition;
%newobject Results::addStructureEnd;
%newobject Results::addElement;
%newobject Results::addElementBits;
%newobject Results::getLastResult;
%newobject Results::getPrevResult;
%newobject Results::getResultByName;
%newobject Results::getRootResult;
%extend Results {
    Results()
    {
        RESULTS *results = NULL;
        API_FAILED(ResultsCreate(&results), "ResultsCreate");
        return (Results *)results;
    }
    ~Results()
    {
        if (ResultsDestroy(RESULTS_OF(self)) != 0)
            TRACE_DESTROY_FAILED(self, "ResultsDestroy");
    }
    Result *addStructureStart(Structure *structure, long long startPos, int iteration, char *name,
                              bool addSizeToEnclosing)
    {
        return (Result *)resultsAddStart(RESULTS_OF(self), STRUCTURE_OF(structure), startPos,
                                         iteration, name, addSizeToEnclosing);
    }
    Result *addStructureStartAtPosition(Structure *structure, long long startPos, int iteration,
                                        char *name)
    {
        return (Result *)resultsAddStart(RESULTS_OF(self), STRUCTURE_OF(structure), startPos,
                                         iteration, name, false);
    }
    Result *addStructureEnd(long long endPos)
    {
        RESULT *result = NULL;
        if (!resultsStructureOpen(RESULTS_OF(self), "ResultsAddStructureEnd"))
            return NULL;
        API_FAILED(ResultsAddStructureEnd(RESULTS_OF(self), NULL, (uint64_t)endPos * 8, &result),
                   "ResultsAddStructureEnd");
        return (Result *)resultReference(result);
    }
    Result *addElement(Element *element, long long length, int iteration, Value *value)
    {
        return (Result *)resultsAddElement(RESULTS_OF(self), ELEMENT(element),
                                           (long long)((uint64_t)length * 8), iteration,
                                           (VALUE *)value);
    }
    Result *addElementBits(Element *element, long long length, int iteration, Value *value)
    {
        return (Result *)resultsAddElement(RESULTS_OF(self), ELEMENT(element), length, iteration,
                                           (VALUE *)value);
    }
    void cut(Result *result)
    {
        API_FAILED(ResultsCut(RESULTS_OF(self), RESULT_OF(result)), "ResultsCut");
    }
    Result *getLastResult()
    {
        return (Result *)resultReference(resultBefore(RESULTS_OF(self), NULL));
    }
    Result *getPrevResult(Result *result)
    {
        return (Result *)resultReference(resultBefore(RESULTS_OF(self), RESULT_OF(result)));
    }
    Result *getResultByName(char const *name)
    {
        return (Result *)resultReference(resultNamed(RESULTS_OF(self), name));
    }
    Result *getRootResult()
    {
        RESULT *root = NULL;
        API_FAILED(ResultsQueryRootResult(RESULTS_OF(self), &root), "ResultsQueryRootResult");
        return (Result *)resultReference(root);
    }
    void exportToFile(char const *pszFileName, RESULTS_EXPORT_FORMAT eExportFormat)
    {
        resultsExport(RESULTS_OF(self), pszFileName, eExportFormat);
    }
}



%feature("autodoc", "getStringRepresentation(Result self)") Result::getStringRepresentation;
/* Returned objects hold an engine reference of their own. */
%newobject Result::getValue;
%newobject Result::getMask;
%newobject Result::getByteView;
%newobject Result::getStructure;
%newobject Result::getElement;
%extend Result {
    Result(HPARSINGRESULTS results)
    {
        RESULT *result = NULL;
        API_FAILED(ResultCreate(&result, results, RESULT_STRUCTURE_START_TYPE, NULL),
                   "ResultCreate");
        return (Result *)result;
    }
    ~Result()
    {
        if (ResultDestroy(RESULT_OF(self)) != 0)
            TRACE_DESTROY_FAILED(self, "ResultDestroy");
    }
    Value *getValue()
    {
        VALUE *value = NULL;
        API_FAILED(ResultQueryValue(RESULT_OF(self), &value), "ResultQueryValue");
        return (Value *)valueReference(value);
    }
    Mask *getMask()
    {
        MASK *mask = NULL;
        API_FAILED(ResultQueryMask(RESULT_OF(self), &mask), "ResultQueryMask");
        return (Mask *)maskReference(mask);
    }
    ByteView *getByteView()
    {
        BYTEVIEW *view = NULL;
        API_FAILED(ResultQueryByteView(RESULT_OF(self), &view), "ResultQueryByteView");
        return (ByteView *)byteViewReference(view);
    }
    int getLevel()
    {
        int32_t level = 0;
        API_FAILED(ResultQueryLevel(RESULT_OF(self), &level), "ResultQueryLevel");
        return level;
    }
    int getIteration()
    {
        int32_t iteration = 0;
        API_FAILED(ResultQueryIteration(RESULT_OF(self), &iteration, NULL), "ResultQueryIteration");
        return iteration;
    }
    long long getStartBytePos()
    {
        uint64_t start = 0;
        API_FAILED(ResultQueryStart(RESULT_OF(self), &start), "ResultQueryStart");
        return (long long)start;
    }
    long long getStartBitPos()
    {
        uint64_t start = 0;
        API_FAILED(ResultQueryStartBits(RESULT_OF(self), &start), "ResultQueryStartBits");
        return (long long)start;
    }
    long long getByteLength()
    {
        int64_t length = 0;
        API_FAILED(ResultQueryLength(RESULT_OF(self), &length), "ResultQueryLength");
        return length;
    }
    long long getBitLength()
    {
        int64_t length = 0;
        API_FAILED(ResultQueryLengthBits(RESULT_OF(self), &length), "ResultQueryLengthBits");
        return length;
    }
    char const *getName()
    {
        HSTRING name = NULL;
        if (API_FAILED(ResultQueryName(RESULT_OF(self), &name), "ResultQueryName"))
            return NULL;
        return apiTextOf(name);
    }
    Structure *getStructure()
    {
        HSTRUCTURE structure = NULL;
        API_FAILED(ResultQueryStructure(RESULT_OF(self), &structure, NULL), "ResultQueryStructure");
        return (Structure *)structureHold(structure);
    }
    Element *getElement()
    {
        STRUCTURE_ELEMENT *element = NULL;
        API_FAILED(ResultQueryStructureElement(RESULT_OF(self), &element, NULL, NULL),
                   "ResultQueryStructureElement");
        return (Element *)elementReference(element);
    }
    void update(Value *value)
    {
        API_FAILED(ResultUpdateFile(RESULT_OF(self), (VALUE *)value), "ResultUpdateFile");
    }
    RESULT_TYPE getType()
    {
        RESULT_TYPE type = 0;
        API_FAILED(ResultQueryType(RESULT_OF(self), &type), "ResultQueryType");
        return type;
    }
#ifdef SWIGPYTHON
    PyObject *getStringRepresentation() { return resultText(RESULT_OF(self)); }
#endif
#ifdef SWIGLUA
    char const *__str__()
    {
        (void)self;
        return "Result";
    }
#endif
}

#ifdef SWIGPYTHON

/* --- Python iterators over results --- */
%{
typedef struct ResultIterator {
    HPARSINGRESULT hRootResult; /* not owned */
    int32_t iCurrentIndex;
} ResultIterator;
typedef struct ResultsIterator {
    HPARSINGRESULTS hResults; /* not owned */
    int32_t iCurrentIndex;
} ResultsIterator;

/* The child at index of root; StopIteration at or past the count; null with an error raised. */
static RESULT *resultChildAt(RESULT *root, int index)
{
    int32_t count = 0;
    if (API_FAILED(ResultQueryChildCount(root, &count), "ResultQueryChildCount"))
        return NULL;
    if (index >= count) {
        PyErr_SetNone(PyExc_StopIteration);
        return NULL;
    }
    RESULT *child = NULL;
    API_FAILED(ResultQueryChildByIndex(root, index, &child), "ResultQueryChildByIndex");
    return child;
}

/* The result of position entry index; StopIteration at or past the count. A walk without a
** collection is refused. */
static RESULT *resultsEntryAt(RESULTS *results, int index)
{
    int32_t count = 0;
    if (results == NULL) {
        API_FAILED(RC_INVALID_PARAMETER, "ResultsQueryResultCount");
        return NULL;
    }
    if (API_FAILED(ResultsQueryResultCount(results, &count), "ResultsQueryResultCount"))
        return NULL;
    if (index >= count) {
        PyErr_SetNone(PyExc_StopIteration);
        return NULL;
    }
    RESULT *result = NULL;
    API_FAILED(ResultsQueryResultByIndex(results, index, &result), "ResultsQueryResultByIndex");
    return result;
}
%}

/* Returned objects hold an engine reference of their own. */
%newobject ResultIterator::__getitem__;
%newobject ResultIterator::nextElement;
%extend ResultIterator {
    ResultIterator(Result *root)
    {
        ResultIterator *iterator = (ResultIterator *)calloc(1, sizeof *iterator);
        if (iterator == NULL)
            PyErr_NoMemory();
        else
            iterator->hRootResult = RESULT_OF(root);
        return iterator;
    }
    ~ResultIterator() { free(self); }
    int currentIndex() { return self->iCurrentIndex; }
    int __len__()
    {
        int32_t count = 0;
        API_FAILED(ResultQueryChildCount(self->hRootResult, &count), "ResultQueryChildCount");
        return count;
    }
    Result *__getitem__(int iIndex)
    {
        return (Result *)resultReference(resultChildAt(self->hRootResult, iIndex));
    }
    Result *nextElement()
    {
        RESULT *child = resultChildAt(self->hRootResult, self->iCurrentIndex);
        if (child != NULL)
            self->iCurrentIndex++;
        return (Result *)resultReference(child);
    }
}
/* Returned objects hold an engine reference of their own. */
%newobject ResultsIterator::__getitem__;
%newobject ResultsIterator::nextElement;
%extend ResultsIterator {
    ResultsIterator(Results *walked)
    {
        ResultsIterator *iterator = (ResultsIterator *)calloc(1, sizeof *iterator);
        if (iterator == NULL)
            PyErr_NoMemory();
        else
            iterator->hResults = RESULTS_OF(walked);
        return iterator;
    }
    ~ResultsIterator() { free(self); }
    int currentIndex() { return self->iCurrentIndex; }
    int __len__()
    {
        int32_t count = 0;
        if (self->hResults == NULL)
            API_FAILED(RC_INVALID_PARAMETER, "ResultsQueryResultCount");
        else
            API_FAILED(ResultsQueryResultCount(self->hResults, &count), "ResultsQueryResultCount");
        return count;
    }
    Result *__getitem__(int iIndex)
    {
        return (Result *)resultReference(resultsEntryAt(self->hResults, iIndex));
    }
    Result *nextElement()
    {
        RESULT *result = resultsEntryAt(self->hResults, self->iCurrentIndex);
        if (result != NULL)
            self->iCurrentIndex++;
        return (Result *)resultReference(result);
    }
}
%nodefaultctor ResultIterator;
%nodefaultdtor ResultIterator;
%nodefaultctor ResultsIterator;
%nodefaultdtor ResultsIterator;
typedef struct ResultIterator {
    HPARSINGRESULT hRootResult;
    int iCurrentIndex;
} ResultIterator;
typedef struct ResultsIterator {
    HPARSINGRESULTS hResults;
    int iCurrentIndex;
} ResultsIterator;
#endif
%feature("autodoc", "");
