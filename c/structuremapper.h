/*
** structuremapper: applies a grammar to a byte array and fills a results tree.
**
** A mapper walks the grammar's start structure over the bytes: structures repeat, align and
** take their lengths from the data; elements are read by their kinds; offset elements map the
** structures they point to; structure references try the floating structures of the building
** block first. Every structure iteration, element, mask and alignment gap becomes a result.
**
** Ownership: the mapper holds one reference each on the grammar, the byte array, the log
** source, the grammar's string factory and the results of its last run; it owns its byte
** view, the value in which every expression leaves its result, its script engines (made when
** an element first needs one) and the runner of its results script. It has no reference
** count: StructureMapperDestroy frees it at once. The element kinds receive the mapper as
** MAPPING_RUNTIME_DATA: the same object.
**
** A run executes on the caller's thread; one thread at a time uses a mapper.
** StructureMapperSetCanceled may be called from another thread: the flag is sticky and the
** run stops at its next element, iteration or structure end, as does a running expression or
** script. Nesting is bounded by depth (structure level 51, counted across the nested runs of
** one thread), not by the stack. Mapping problems are log messages (tag "MAP", number 1), never
** codes; codes mean engine failures and are traced from "c/structuremapper".
*/
#pragma once
#include <stdbool.h>
#include <stdint.h>

#include "bytearray.h"
#include "dvexpeval.h"
#include "dvgrammar.h"
#include "dvscript.h"
#include "element.h"
#include "log.h"
#include "results.h"
#include "resultsexport.h"
#include "scripts.h"
#include "structure.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _STRUCTURE_MAPPER STRUCTURE_MAPPER; /* opaque; defined in structuremapperint.h */

typedef int32_t STRUCTURE_MAPPER_ENVIRONMENT;
enum {
    STRUCTURE_MAPPER_ENVIRONMENT_APPLICATION = 0,
    STRUCTURE_MAPPER_ENVIRONMENT_SCRIPT = 1,
    STRUCTURE_MAPPER_ENVIRONMENT_GRAMMAR_REF = 3
};

/* Called with "Mapping structures ..." and the percentage reached; setting *cancel stops the
** run. A non-zero result ends the run with that code. */
typedef RC (*FNPROGRESS)(void *context, STRUCTURE_MAPPER *mapper, const char *text, double percent,
                         bool *cancel);

/* ---- Creation ---------------------------------------------------------------------------- */

/* A new mapper of grammar over array. 11 (traced) for a null grammar, array or log source;
** 1 when memory runs out. *mapper is written only on success. */
RC StructureMapperCreate(STRUCTURE_MAPPER **mapper, STRUCTURE_MAPPER_ENVIRONMENT environment,
                         GRAMMAR *grammar, BYTEARRAY *array, LOGSRC *logSource);
/* Frees the mapper and all it owns or references; a failing part is traced. Always 0. */
RC StructureMapperDestroy(STRUCTURE_MAPPER *mapper);
RC StructureMapperDestroyCallback(void *mapper);

/* ---- Settings ---------------------------------------------------------------------------- */

RC StructureMapperSetProgressCallback(STRUCTURE_MAPPER *mapper, FNPROGRESS progress, void *context);
/* True (the default): the start structure's iterations reach the end of the mapped range. */
RC StructureMapperSetMapWholeFile(STRUCTURE_MAPPER *mapper, bool whole);
/* Sets the sticky canceled flag and asks running scripts to stop. 11 for null. */
RC StructureMapperSetCanceled(STRUCTURE_MAPPER *mapper);
/* Drops any results script; with a script, a runner for it receives every result of the next
** StructureMapperProcessFileWithScript. 11 for a null mapper. */
RC StructureMapperSetProcessResultScript(STRUCTURE_MAPPER *mapper, SCRIPT *script);

/* ---- Runs -------------------------------------------------------------------------------- */

/* Parses the file at path with grammar into results (may be null: the run serves its side
** effects only). *failed (may be null) tells whether the start structure did not match. 17
** when the file cannot be opened. */
RC StructureMapperParseFile(STRUCTURE_MAPPER_ENVIRONMENT environment, const char *path,
                            GRAMMAR *grammar, RESULTS *results, LOGSRC *logSource, bool *failed);
/* Maps the whole byte array into results (may be null: temporary results); logs "Failed to map
** structures" after a failed run. The outputs may be null; *spare is always false. */
RC StructureMapperProcessFile(STRUCTURE_MAPPER *mapper, RESULTS *results, bool *failed,
                              bool *spare);
/* Maps the start structure over range (bytes) into results, which the mapper keeps. 11 for a
** null mapper or results, and (failed set, nothing logged) when the grammar has no start
** structure. A run canceled at its start leaves the outputs untouched; a run canceled later
** keeps what it mapped and leaves the outputs untouched too. consumed counts bits. */
RC StructureMapperProcessRange(STRUCTURE_MAPPER *mapper, RESULTS *results,
                               const BYTEARRAYRANGE *range, int64_t *consumed, bool *failed,
                               bool *spare);
/* Maps the whole array into fresh results handed one by one to the script's "processResult";
** the results are destroyed at the end. */
RC StructureMapperProcessFileWithScript(STRUCTURE_MAPPER *mapper, SCRIPT *script);

/* Maps the whole array into fresh results (kept by the mapper), writing each result to stream
** (open for writing) as text (1, the stream stays open) or XML (2, closed with its writer)
** while mapping. Another format traces "Invalid export format: '%d'" and maps nothing (0). */
RC StructureMapperDumpFile(STRUCTURE_MAPPER *mapper, GIO *stream, RESULTS_EXPORT_FORMAT format);

/* ---- Operations for scripts running inside a run ----------------------------------------- */

/* Maps structure at the current offset within the current remaining size and advances both
** (and the running element's counters) by what it consumed. 2 ("Out of Range", traced) when
** the current offset and size reach beyond the data. Outputs (bytes) may be null. */
RC StructureMapperProcessStructure(STRUCTURE_MAPPER *mapper, HSTRUCTURE structure,
                                   int64_t *consumed, bool *spare, bool *canceled, bool *spare2);
/* Maps structure over range (bytes) one level below the current one; the current offset stays.
** A range beyond the data is logged and traced and gives 2. */
RC StructureMapperProcessStructureAtPosition(STRUCTURE_MAPPER *mapper, HSTRUCTURE structure,
                                             const BYTEARRAYRANGE *range, int64_t *consumed,
                                             bool *spare, bool *canceled, bool *spare2);
/* Reads element with its repeats at the current position of the structure being mapped, with
** size as its limit, and advances the current offset. 2 as above; 12 (traced) when no
** structure is being mapped. */
RC StructureMapperProcessElementWithSizeBits(STRUCTURE_MAPPER *mapper, STRUCTURE_ELEMENT *element,
                                             int64_t size, int64_t *consumed, bool *failed);
RC StructureMapperProcessElementWithSize(STRUCTURE_MAPPER *mapper, STRUCTURE_ELEMENT *element,
                                         int64_t size, int64_t *consumed, bool *failed);
/* Moves the current offset to offset bytes; one at or beyond the end is logged and ignored. */
RC StructureMapperSetCurrentOffset(STRUCTURE_MAPPER *mapper, int64_t offset);
RC StructureMapperSetDynamicEndianness(STRUCTURE_MAPPER *mapper, ENDIAN_TYPE order);
/* The order set by scripts, else the current structure's default. 11 for null arguments. */
RC StructureMapperQueryDynamicEndianness(STRUCTURE_MAPPER *mapper, ENDIAN_TYPE *order);

/* Accessors; every handle is borrowed; offset and size in bytes. 11 (traced) for null. */
RC StructureMapperQueryCurrentByteArray(STRUCTURE_MAPPER *mapper, BYTEARRAY **array);
RC StructureMapperQueryCurrentByteView(STRUCTURE_MAPPER *mapper, BYTEVIEW **view);
RC StructureMapperQueryCurrentGrammar(STRUCTURE_MAPPER *mapper, GRAMMAR **grammar);
RC StructureMapperQueryCurrentLogSrc(STRUCTURE_MAPPER *mapper, LOGSRC **logSource);
RC StructureMapperQueryCurrentResults(STRUCTURE_MAPPER *mapper, RESULTS **results);
RC StructureMapperQueryCurrentStructure(STRUCTURE_MAPPER *mapper, HSTRUCTURE *structure);
RC StructureMapperQueryCurrentStructureElement(STRUCTURE_MAPPER *mapper,
                                               STRUCTURE_ELEMENT **element);
RC StructureMapperQueryCurrentOffset(STRUCTURE_MAPPER *mapper, int64_t *offset);
RC StructureMapperQueryCurrentRemainingSize(STRUCTURE_MAPPER *mapper, int64_t *size);

/* Whether object (a mapper, the results a run fills or the byte view it reads) belongs to a
** run under way on another thread: the objects of a run are used on its own thread until it
** ends. Any thread. */
bool StructureMapperQueryRunElsewhere(const void *object);

/* ---- What the element kinds reach through MAPPING_RUNTIME_DATA --------------------------- */

/* The run's engine of language (1 Lua, 3 Python, 4 binary template), made on first demand
** with the mapper and its byte view exposed as "currentMapper" and "currentByteView"; null for
** any other language. 11 for a null run; the engine's creation code otherwise. */
RC MappingRuntimeDataQueryScriptEngine(MAPPING_RUNTIME_DATA *run, SCRIPT_LANGUAGE language,
                                       SCRIPTENGINE **engine);
RC MappingRuntimeDataQueryDynamicEndianness(MAPPING_RUNTIME_DATA *run, ENDIAN_TYPE *order);
/* Evaluates evaluator with the run's log source and its name look-up (names stand for the
** latest element results of that name) into the run's value as type. results and element are
** not used. The evaluator's code is traced and returned. */
RC CallExpressionEvaluator(EXPEVAL *evaluator, RESULTS *results, STRUCTURE_ELEMENT *element,
                           MAPPING_RUNTIME_DATA *run, VALUE_TYPE type);

#ifdef __cplusplus
}
#endif
