/*
** apimapper: the structure mapper class of the scripting module. Included by dorvane.i.
**
** A StructureMapper made by its constructor owns the mapper (environment "script"); the
** mapper of a running parse reaches scripts lent. The getters hand out objects that hold an
** engine reference of their own where the object is reference-counted, so they never outlive
** what they wrap. Offsets and sizes are bytes, except in mapElementWithSizeBits.
*/

%{
#include "gio.h"
#include "structuremapper.h"

#define MAPPER_OF(self) ((STRUCTURE_MAPPER *)(self))

/* Open mode of dump files: create or truncate, write. */
enum { kDumpOpenMode = 6, kDumpFormatText = 1 };

/* Maps structure at the current offset (range null) or over range; the bytes consumed. A run
** the engine reports as canceled raises "Canceled" under function in Python. */
static unsigned long long apiMapStructure(STRUCTURE_MAPPER *mapper, HSTRUCTURE structure,
                                          const BYTEARRAYRANGE *range, const char *function)
{
    int64_t consumed = 0;
    bool spare = false, canceled = false, spare2 = false;
    RC rc = range == NULL ? StructureMapperProcessStructure(mapper, structure, &consumed, &spare,
                                                            &canceled, &spare2)
                          : StructureMapperProcessStructureAtPosition(mapper, structure, range,
                                                                      &consumed, &spare,
                                                                      &canceled, &spare2);
    if (API_FAILED(rc, function) || (canceled && API_FAILED(RC_CANCELED, function)))
        return 0;
    return (unsigned long long)consumed;
}
%}

%apply SWIGTYPE *NONNULL { Grammar *grammar, ByteArray *array, LogSrc *logSource };
%apply SWIGTYPE *NONNULL { Structure *pStructure, Element *pElement };

%newobject StructureMapper::getCurrentByteArray;
%newobject StructureMapper::getCurrentByteView;
%newobject StructureMapper::getCurrentGrammar;
%newobject StructureMapper::getCurrentLogSrc;
%newobject StructureMapper::getCurrentResults;
%newobject StructureMapper::getCurrentStructure;
%newobject StructureMapper::getCurrentElement;
%newobject StructureMapper::getCurrentStructureElement;
%newobject StructureMapper::process;

DORVANE_RUN_OBJECT(StructureMapper, $1)
DORVANE_CLASS(StructureMapper)

%feature("autodoc", "1");
%extend StructureMapper {
    StructureMapper(Grammar *grammar, ByteArray *array, LogSrc *logSource)
    {
        STRUCTURE_MAPPER *mapper = NULL;
        API_FAILED(StructureMapperCreate(&mapper, STRUCTURE_MAPPER_ENVIRONMENT_SCRIPT,
                                         (GRAMMAR *)grammar, (BYTEARRAY *)array,
                                         (LOGSRC *)logSource),
                   "StructureMapperCreate");
        return (StructureMapper *)mapper;
    }
    ~StructureMapper()
    {
        StructureMapperDestroy(MAPPER_OF($self));
    }
    unsigned long long mapStructure(Structure *pStructure)
    {
        return apiMapStructure(MAPPER_OF($self), (HSTRUCTURE)pStructure, NULL,
                               "StructureMapperProcessStructure");
    }
    unsigned long long mapStructureAtPosition(Structure *pStructure, unsigned long long llPos,
                                              unsigned long long llSize)
    {
        const BYTEARRAYRANGE range = {llPos, llSize};
        return apiMapStructure(MAPPER_OF($self), (HSTRUCTURE)pStructure, &range,
                               "StructureMapperProcessStructureAtPosition");
    }
    unsigned long long mapElementWithSize(Element *pElement, long long maxSize)
    {
        int64_t consumed = 0;
        bool failed = false;
        if (API_FAILED(StructureMapperProcessElementWithSize(MAPPER_OF($self),
                                                             (STRUCTURE_ELEMENT *)pElement,
                                                             maxSize, &consumed, &failed),
                       "StructureMapperProcessElementWithSize"))
            return 0;
        return (unsigned long long)consumed;
    }
    unsigned long long mapElementWithSizeBits(Element *pElement, long long maxSizeBits)
    {
        int64_t consumed = 0;
        bool failed = false;
        if (API_FAILED(StructureMapperProcessElementWithSizeBits(MAPPER_OF($self),
                                                                 (STRUCTURE_ELEMENT *)pElement,
                                                                 maxSizeBits, &consumed,
                                                                 &failed),
                       "StructureMapperProcessElementWithSizeBits"))
            return 0;
        return (unsigned long long)consumed;
    }
    void setDynamicEndianness(ENDIAN_TYPE eEndian)
    {
        API_FAILED(StructureMapperSetDynamicEndianness(MAPPER_OF($self), eEndian),
                   "StructureMapperSetDynamicEndianness");
    }
    ENDIAN_TYPE getDynamicEndianness()
    {
        ENDIAN_TYPE order = 0;
        API_FAILED(StructureMapperQueryDynamicEndianness(MAPPER_OF($self), &order),
                   "StructureMapperQueryDynamicEndianness");
        return order;
    }
    ByteArray *getCurrentByteArray()
    {
        BYTEARRAY *array = NULL, *reference = NULL;
        if (!API_FAILED(StructureMapperQueryCurrentByteArray(MAPPER_OF($self), &array),
                        "StructureMapperQueryCurrentByteArray") &&
            array != NULL)
            ByteArrayCreateReference(&reference, array);
        return (ByteArray *)reference;
    }
    ByteView *getCurrentByteView()
    {
        BYTEVIEW *view = NULL, *reference = NULL;
        if (!API_FAILED(StructureMapperQueryCurrentByteView(MAPPER_OF($self), &view),
                        "StructureMapperQueryCurrentByteView") &&
            view != NULL)
            ByteViewCreateReference(&reference, view);
        return (ByteView *)reference;
    }
    Grammar *getCurrentGrammar()
    {
        GRAMMAR *grammar = NULL, *reference = NULL;
        if (!API_FAILED(StructureMapperQueryCurrentGrammar(MAPPER_OF($self), &grammar),
                        "StructureMapperQueryCurrentGrammar") &&
            grammar != NULL)
            GrammarCreateReference(&reference, grammar);
        return (Grammar *)reference;
    }
    LogSrc *getCurrentLogSrc()
    {
        LOGSRC *source = NULL, *reference = NULL;
        if (!API_FAILED(StructureMapperQueryCurrentLogSrc(MAPPER_OF($self), &source),
                        "StructureMapperQueryCurrentLogSrc") &&
            source != NULL)
            LogSrcCreateReference(&reference, source);
        return (LogSrc *)reference;
    }
    Results *getCurrentResults()
    {
        RESULTS *results = NULL, *reference = NULL;
        if (!API_FAILED(StructureMapperQueryCurrentResults(MAPPER_OF($self), &results),
                        "StructureMapperQueryCurrentResults") &&
            results != NULL)
            ResultsCreateReference(&reference, results);
        return (Results *)reference;
    }
    Structure *getCurrentStructure()
    {
        HSTRUCTURE structure = NULL, reference = NULL;
        if (!API_FAILED(StructureMapperQueryCurrentStructure(MAPPER_OF($self), &structure),
                        "StructureMapperQueryCurrentStructure") &&
            structure != NULL)
            StructureCreateReference(&reference, structure);
        return (Structure *)reference;
    }
    Element *getCurrentStructureElement()
    {
        STRUCTURE_ELEMENT *element = NULL, *reference = NULL;
        if (!API_FAILED(StructureMapperQueryCurrentStructureElement(MAPPER_OF($self), &element),
                        "StructureMapperQueryCurrentStructureElement") &&
            element != NULL)
            StructureElementCreateReference(&reference, element);
        return (Element *)reference;
    }
    Element *getCurrentElement()
    {
        return StructureMapper_getCurrentStructureElement($self);
    }
    unsigned long long getCurrentOffset()
    {
        int64_t offset = 0;
        API_FAILED(StructureMapperQueryCurrentOffset(MAPPER_OF($self), &offset),
                   "StructureMapperQueryCurrentOffset");
        return (unsigned long long)offset;
    }
    void setCurrentOffset(unsigned long long offset)
    {
        API_FAILED(StructureMapperSetCurrentOffset(MAPPER_OF($self), (int64_t)offset),
                   "StructureMapperSetCurrentOffset");
    }
    unsigned long long getCurrentRemainingSize()
    {
        int64_t size = 0;
        API_FAILED(StructureMapperQueryCurrentRemainingSize(MAPPER_OF($self), &size),
                   "StructureMapperQueryCurrentRemainingSize");
        return (unsigned long long)size;
    }
    Results *process()
    {
        RESULTS *results = NULL;
        if (API_FAILED(ResultsCreate(&results), "ResultsCreate"))
            return NULL;
        bool failed = false, spare = false;
        if (API_FAILED(StructureMapperProcessFile(MAPPER_OF($self), results, &failed, &spare),
                       "StructureMapperProcessFile")) {
            ResultsDestroy(results);
            return NULL;
        }
        return (Results *)results; /* the mapper keeps its own reference */
    }
    void dump(const char *pszOutputFile)
    {
        GIO *stream = NULL;
        if (API_FAILED(GioCreateFile(&stream), "GioCreateFile"))
            return;
        const RC opened = GioOpenFile(stream, kDumpOpenMode, pszOutputFile);
        if (API_FAILED(opened, "GioOpenFile") || API_REFUSED(opened)) {
            GioDestroy(stream);
            return;
        }
        API_FAILED(StructureMapperDumpFile(MAPPER_OF($self), stream, kDumpFormatText),
                   "StructureMapperDumpFile");
        apiCloseFile(stream); /* a close that fails (a full disk) raises as a failed dump */
    }
}
%feature("autodoc", "");
