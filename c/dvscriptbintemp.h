/*
** dvscriptbintemp: the binary-template half of the script engine, shared by c/dvscript only.
** C++; not part of the engine's interface.
**
** A binary-template engine runs a template over a byte view through an inner Python engine:
** loading a script keeps its source as the template and runs two scripts of the module in
** the inner engine, one putting the template interpreter's archive on the module path and
** the glue script; running calls the glue's parseBinaryTemplate with the template and the
** byte view. The held byte view is borrowed: its owner (the structure mapper) keeps it alive.
*/
#pragma once
#include "dvscript.h"
#include "scripts.h"

/* The glue script's text, built into the engine. */
extern "C" const char BINARY_TEMPLATE_GLUE[];

struct BINARY_TEMPLATE_ENGINE;

/* --- Module --- */

/* The module's scripts for the Python home path: the path script (the archive "BinTemp.zip"
** in path put on the module path once) and the glue script, both Python with one reference
** each, the caller's. */
RC BinaryTemplateModuleMakeScripts(HSTRING path, STRINGFACTORY *factory, SCRIPT **pathScript,
                                   SCRIPT **glueScript);

/* --- Engines --- */

/* A new engine with an inner Python engine of environment, logSource and factory; the inner
** creation's failure is returned. */
RC BinaryTemplateEngineCreate(BINARY_TEMPLATE_ENGINE **engine,
                              SCRIPT_ENGINE_ENVIRONMENT environment, void *reserved,
                              LOGSRC *logSource, STRINGFACTORY *factory);
/* Destroys the template and the inner engine (its failure is returned, the record kept). */
RC BinaryTemplateEngineDestroy(BINARY_TEMPLATE_ENGINE *engine);

/* Keeps a copy of script's source as the template (none for an empty source), then loads and
** runs pathScript and glueScript in the inner engine. 12 when the module has no scripts (it
** was set up without a path); each step's failure is returned. */
RC BinaryTemplateEngineLoad(BINARY_TEMPLATE_ENGINE *engine, SCRIPT *script, SCRIPT *pathScript,
                            SCRIPT *glueScript);

/* Calls parseBinaryTemplate(template, byte view) in the inner engine: 11 without a template,
** else the call's failure (54 when the glue or the template raised). */
RC BinaryTemplateEngineEvaluate(BINARY_TEMPLATE_ENGINE *engine);

/* Passes a cancel on to the inner engine (ScriptEngineSetCanceled), whose glue stops the
** template run. */
RC BinaryTemplateEngineSetCanceled(BINARY_TEMPLATE_ENGINE *engine, bool canceled);

/* "currentByteView" becomes the held byte view; any other name goes to the inner engine. */
RC BinaryTemplateEngineSetWrappedObject(BINARY_TEMPLATE_ENGINE *engine, HSTRING name,
                                        void *object, const SCRIPT_CLASS_ENTRY *classEntry);

/* The values the last run returned (the bits the template consumed), as the inner engine
** reports them. */
RC BinaryTemplateEngineQueryReturnedValues(BINARY_TEMPLATE_ENGINE *engine,
                                           DYNAMIC_ARRAY **values);
