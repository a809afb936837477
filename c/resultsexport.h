/*
** resultsexport: a results tree written to a stream as indented text or as XML.
**
** Text: every structure start (the root included) opens a block, "Name [iteration] (byte)" or
** "(byte:bit)" and a line "{"; an element line is "name: text [iteration]", its masks in a
** block below it; a block closes with "}" at its own indentation. Level n is indented by 4 × n
** blanks, level 0 by one. XML: one document element "results"; inside it a "structure"
** element (name, iteration, startpos) per structure start below the root, an element named by
** the element's kind (name, iteration, display, fixedval, value) per element, a "mask"
** element (name, value, fixedval) per mask; structures and elements with masks hold what
** follows them at deeper levels. Characters XML 1.0 cannot hold become "\uXXXX" in attribute
** values, so the file always parses.
**
** The two writers take the results in creation order, the root first, then null as the end
** marker (the hand-over of ResultsProcess), so they serve a finished tree and a parse that
** hands results over while it runs alike. An export keeps its state in one
** CALLBACK_DATA_WRITE_TO_FILE, the writers' context: the stream (the caller's), the depth of
** open blocks, the structure starts the XML export holds a reference to until the end, the
** first failure, the text or XML written but not yet handed to the stream (in blocks of 64 KiB;
** the end marker and the end of the export write the rest) and the written form of each name
** and element met, made once per export with a reference to what it stands for. No global
** state, no lock; the results and their elements must not change while they are written.
** Failures are traced from "c/resultsexport".
*/
#pragma once
#include <stdbool.h>
#include <stdint.h>

#include "dvxmlwriter.h"
#include "dynarray.h"
#include "error.h"
#include "gio.h"
#include "results.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t RESULTS_EXPORT_FORMAT;
enum { EXPORT_RESULTS_FORMAT_TEXT = 1, EXPORT_RESULTS_FORMAT_XML = 2 };

typedef struct _RESULTS_EXPORT_OUTPUT RESULTS_EXPORT_OUTPUT; /* opaque; defined in resultsexport.cpp */

typedef struct _CALLBACK_DATA_WRITE_TO_FILE {
    GIO *stream;             /* the text writer's output; borrowed */
    int32_t openDepth;       /* one more than the level of the innermost open block, 0: none */
    XMLWRITER *xmlWriter;    /* null: the export lays out its XML itself */
    DYNAMIC_ARRAY heldStarts; /* RESULT * with a reference each (XML) */
    RC failure;              /* the first failure of a writer, 0 while none */
    RESULTS_EXPORT_OUTPUT *output; /* pending text, names and elements met; owned */
} CALLBACK_DATA_WRITE_TO_FILE;

/* Writes every result of results to stream (open for writing) in format: text leaves the
** stream open, XML closes it. An unknown format traces "Invalid export format:
** '%d'" and writes nothing, with RC_INVALID_PARAMETER. The first failure (stream, value text) is traced
** and returned; the file then holds what was written before it and the closing lines. */
RC ResultsExportToFile(RESULTS *results, GIO *stream, RESULTS_EXPORT_FORMAT format);

/* Prepares data for an export to stream in format and hands out in *writer the per-result
** writer to give ResultsProcess with data as context. XML: starts the document and its
** "results" element.
** An unknown format traces "Invalid export format: '%d'", writes nothing and hands out null
** with RC_INVALID_PARAMETER (before the stream is looked at, which may then be null). Failures are traced and returned; ResultsExportEnd must follow in
** every case. */
RC ResultsExportStart(CALLBACK_DATA_WRITE_TO_FILE *data, GIO *stream, RESULTS_EXPORT_FORMAT format,
                      FNPROCESS_RESULT *writer);

/* Ends an export: XML ends the document, writes it out and closes the stream; the held
** structure starts are dropped. Returns status when it is a failure, else the first failure of the
** writers or of these steps. */
RC ResultsExportEnd(CALLBACK_DATA_WRITE_TO_FILE *data, RC status);

/* The per-result writers (FNPROCESS_RESULT, context a CALLBACK_DATA_WRITE_TO_FILE): each
** writes one result, or closes what is open for null. A result of a type they do not know
** traces "Invalid result type '%d'" and gives RC_INVALID_PARAMETER. A failure is traced,
** kept as data's first failure and returned. */
RC ProcessResultWriteToTextFile(RESULT *result, void *context);
RC ProcessResultWriteToXmlFile(RESULT *result, void *context);

#ifdef __cplusplus
}
#endif
