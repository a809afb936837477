/*
** dvgrammar: grammars, the in-memory form of one grammar file, and their change notices.
**
** A grammar holds its metadata (shared string references), a hidden root node whose elements
** are the top-level structures, the start structure (one reference), its scripts by type, a
** log source, a string factory of its own and the observers told about every change. It may
** belong to a grammar manager, which then hands out its unique IDs; that link holds no
** reference (the manager holds the grammar) and the manager clears it when it goes.
**
** Lifetime: outside references keep the contents; when the last goes the contents are torn
** down at once, and the emptied record lives on while structures still hold internal
** references. Structures whose last outside reference went while other structures used them
** are kept as orphans until the tear-down.
**
** Notices come in pairs (will change, did change) of one kind and flags. They can be
** suspended around a compound change (the did-change notices are then collected into one,
** of the strongest kind seen) and filtered (flag bits removed). Only the suspension count is
** safe to touch from another thread; everything else runs on one thread at a time. Queries
** hand out borrowed handles. Every failure is traced from "c/dvgrammar".
*/
#pragma once
#include <stdbool.h>
#include <stdint.h>

#include "dynarray.h"
#include "element.h"
#include "log.h"
#include "scripts.h"
#include "strutil.h"
#include "structure.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _GRAMMARMANAGER GRAMMARMANAGER; /* grammar managers: the manager module */

typedef int32_t GRAMMAR_CHANGE;
enum {
    GRAMMAR_CHANGE_NONE = 0,
    GRAMMAR_CHANGE_NAME = 1,
    GRAMMAR_CHANGE_FILE_EXTENSION = 2,
    GRAMMAR_CHANGE_UTI = 3,
    GRAMMAR_CHANGE_AUTHOR = 4,
    GRAMMAR_CHANGE_EMAIL = 5,
    GRAMMAR_CHANGE_COMPLETE = 6,
    GRAMMAR_CHANGE_DESCRIPTION = 7,
    GRAMMAR_CHANGE_LOCATION = 8,
    GRAMMAR_CHANGE_START_NODE = 9,
    GRAMMAR_CHANGE_STRUCTURE_DISPLAY = 11,
    GRAMMAR_CHANGE_STRUCTURE = 12,
    GRAMMAR_CHANGE_COLOR = 13,
    GRAMMAR_CHANGE_NODES = 14,
    GRAMMAR_CHANGE_INSERTED_ELEMENT = 15,
    GRAMMAR_CHANGE_SCRIPTS = 16,
    GRAMMAR_CHANGE_ADD_SCRIPT = 17,
    GRAMMAR_CHANGE_STRUCTURE_NAME = 18
};

/* Flag bits of a notice. */
#define GRAMMAR_CHANGE_FLAG_RESULTS 1ULL /* results are shown anew */
#define GRAMMAR_CHANGE_FLAG_PARSE 2ULL   /* the outcome of a parse changes */
#define GRAMMAR_CHANGE_FLAG_COLORS 4ULL  /* colours change */
#define GRAMMAR_CHANGE_FLAG_NAMES 8ULL   /* with RESULTS: a name or value changes */

typedef struct _GRAMMAR_CHANGE_DATA {
    bool willChange;
    GRAMMAR_CHANGE kind;
    uint64_t flags; /* the grammar's filter bits cleared */
    void *data;     /* the inserted element for GRAMMAR_CHANGE_INSERTED_ELEMENT, else null */
} GRAMMAR_CHANGE_DATA;

/* An observer; a result other than 0 ends the notice and the operation that sent it. */
typedef RC (*FNGRAMMARCHANGE)(GRAMMAR *grammar, GRAMMAR_CHANGE_DATA *change, void *context);
/* Called by GrammarDump for each top-level structure's element. */
typedef RC (*FNGRAMMARDUMP)(void *element, void *context);

/* ---- Lifetime ------------------------------------------------------------------------------ */

/* A new grammar with one reference, registered with manager when one is given. Flag bit 0
** makes the string factory work without its mutex. Nothing is handed out on failure. */
RC GrammarCreate(GRAMMAR **grammar, GRAMMARMANAGER *manager, uint64_t flags);
/* A new grammar (one reference) of the source's manager and flags, with the source's metadata
** (not its location, kept start name, scripts, observers or notice state) and copies of its
** top-level structures; the start structure's copy is the start structure. Every link of the
** copies (grammar, base structures, building blocks, referenced structures) leads into the
** copy, and the copies' unique IDs are drawn there. A failing metadata step hands nothing out;
** a failing structure step hands out the copy made so far with the failure. */
RC GrammarCreateCopy(GRAMMAR **grammar, GRAMMAR *source);
RC GrammarCreateReference(GRAMMAR **reference, GRAMMAR *grammar);
RC GrammarCreateReferenceInternal(GRAMMAR **reference, GRAMMAR *grammar);
/* Drop an outside reference (the three are the same) or an internal one; always 0. */
RC GrammarDestroy(GRAMMAR *grammar);
RC GrammarDestroyLastReference(GRAMMAR *grammar);
RC GrammarDestroyCallback(void *grammar);
RC GrammarDestroyInternal(GRAMMAR *grammar);
RC GrammarDestroyInternalCallback(void *grammar);

/* ---- Metadata --------------------------------------------------------------------------------
** Text setters keep a reference on the caller's string; equal texts (or empty over empty) send
** nothing. */
RC GrammarSetName(GRAMMAR *grammar, HSTRING name);
RC GrammarQueryName(GRAMMAR *grammar, HSTRING *name);
RC GrammarSetFileExtension(GRAMMAR *grammar, HSTRING extensions);
RC GrammarQueryFileExtension(GRAMMAR *grammar, HSTRING *extensions);
RC GrammarSetUTI(GRAMMAR *grammar, HSTRING uti);
RC GrammarQueryUTI(GRAMMAR *grammar, HSTRING *uti);
RC GrammarSetAuthor(GRAMMAR *grammar, HSTRING author);
RC GrammarQueryAuthor(GRAMMAR *grammar, HSTRING *author);
RC GrammarSetEmail(GRAMMAR *grammar, HSTRING email);
RC GrammarQueryEmail(GRAMMAR *grammar, HSTRING *email);
RC GrammarSetComplete(GRAMMAR *grammar, bool complete);
RC GrammarQueryComplete(GRAMMAR *grammar, bool *complete);
RC GrammarSetDescription(GRAMMAR *grammar, HSTRING description);
RC GrammarQueryDescription(GRAMMAR *grammar, HSTRING *description);
/* An empty location over none is a change. */
RC GrammarSetLocation(GRAMMAR *grammar, HSTRING location);
RC GrammarQueryLocation(GRAMMAR *grammar, HSTRING *location);
/* Attaches the grammar's log source to log (a reference; null only releases); no notice. */
RC GrammarSetLog(GRAMMAR *grammar, LOG *log);
RC GrammarQueryLog(GRAMMAR *grammar, LOG **log);
RC GrammarQueryLogSrc(GRAMMAR *grammar, LOGSRC **logSource);
RC GrammarQueryStringFactory(GRAMMAR *grammar, STRINGFACTORY **factory);
RC GrammarQueryGrammarManager(GRAMMAR *grammar, GRAMMARMANAGER **manager);
/* Clears the link to the manager; called by a manager that goes. */
RC GrammarForgetGrammarManager(GRAMMAR *grammar);
/* True when one of the extensions (separated by spaces or commas) equals extension. */
RC GrammarContainsFileExtension(GRAMMAR *grammar, HSTRING extension, bool *contains);
/* The manager's next ID, or the grammar's own counter's without a manager (the first is 1). */
RC GrammarCreateUniqueID(GRAMMAR *grammar, UNIQUE_ID *id);

/* ---- Structures ------------------------------------------------------------------------------ */

RC GrammarQueryRootNode(GRAMMAR *grammar, HSTRUCTURE *root);
RC GrammarQueryNodeCount(GRAMMAR *grammar, int32_t *count);
RC GrammarQueryNodeByIndex(GRAMMAR *grammar, int32_t index, HSTRUCTURE *structure);
/* Not found: *found false and *structure null (either may be null). */
RC GrammarQueryNodeByName(GRAMMAR *grammar, HSTRING name, HSTRUCTURE *structure, bool *found);
/* Place the structure's referencing element into the root node; notices 14 with PARSE. */
RC GrammarAddNode(GRAMMAR *grammar, HSTRUCTURE structure);
RC GrammarInsertNodeAtIndex(GRAMMAR *grammar, HSTRUCTURE structure, int32_t index);
/* Take a top-level structure out: delete releases its element, remove hands it over. */
RC GrammarDeleteNodeAtIndex(GRAMMAR *grammar, int32_t index);
RC GrammarRemoveNodeAtIndex(GRAMMAR *grammar, int32_t index);
RC GrammarRemoveLastNode(GRAMMAR *grammar);
/* The start structure (a reference); notice 9 with PARSE around the old and new structures'
** own notices 36. */
RC GrammarSetStartNode(GRAMMAR *grammar, HSTRUCTURE structure);
RC GrammarQueryStartNode(GRAMMAR *grammar, HSTRUCTURE *structure);
/* Sets the start structure by name, or keeps the name while no top-level structure bears it. */
RC GrammarSetStartNodeName(GRAMMAR *grammar, HSTRING name);
RC GrammarQueryStartNodeName(GRAMMAR *grammar, HSTRING *name);
/* A name no top-level structure bears: "<base>", else "<base-n>"; new, the caller's. */
RC GrammarQueryNewStructureName(GRAMMAR *grammar, const char *base, HSTRING *name);
RC GrammarQueryNewStructureNameValid(GRAMMAR *grammar, HSTRUCTURE structure, HSTRING name,
                                     bool *valid);
/* Keeps a released structure (one reference) until the grammar's tear-down. */
RC GrammarAddOrphanedStructure(GRAMMAR *grammar, HSTRUCTURE structure);
/* Whether the grammar still keeps orphans: false once its contents are torn down, when an
** orphan is freed as soon as no structure uses it any more. */
RC GrammarQueryKeepsOrphans(GRAMMAR *grammar, bool *keeps);
/* Calls visitor with each top-level structure's element in name order. */
RC GrammarDump(GRAMMAR *grammar, FNGRAMMARDUMP visitor, void *context);

/* ---- Scripts ------------------------------------------------------------------------------ */

/* Adds a script (a reference) to the collection of its type, drawing a unique ID when it has
** none; types without a collection (0, Element, above 7): RC_INVALID_PARAMETER. */
RC GrammarAddScript(GRAMMAR *grammar, SCRIPT *script);
/* Deletes the script from its collection; it no longer reports to the grammar. */
RC GrammarDeleteScript(GRAMMAR *grammar, SCRIPT *script);
RC GrammarQueryScriptCollection(GRAMMAR *grammar, SCRIPT_TYPE type, SCRIPT_COLLECTION **collection);
/* Initialise *array (pointer entries, borrowed) with the collections in the order Generic,
** File, Grammar, ProcessResults, DataType, Selection, or with all their scripts in that order.
** The caller frees the entry memory. */
RC GrammarQueryScriptCollectionArray(GRAMMAR *grammar, DYNAMIC_ARRAY *array);
RC GrammarQueryScriptArray(GRAMMAR *grammar, DYNAMIC_ARRAY *array);
RC GrammarQueryScriptCount(GRAMMAR *grammar, int32_t *count);
/* RC_OUT_OF_RANGE outside the list. */
RC GrammarQueryScriptAtIndex(GRAMMAR *grammar, int32_t index, SCRIPT **script);
/* The first script with the ID or name; null and 0 when none has it. */
RC GrammarQueryScriptByUniqueID(GRAMMAR *grammar, UNIQUE_ID id, SCRIPT **script);
RC GrammarQueryScriptByName(GRAMMAR *grammar, HSTRING name, SCRIPT **script);

/* ---- Change notices -------------------------------------------------------------------------- */

/* Registers an observer (the same pair twice is called twice). */
RC GrammarAddChangedCallback(GRAMMAR *grammar, FNGRAMMARCHANGE callback, void *context);
/* Removes the first matching registration; 0 also when none matches. */
RC GrammarRemoveChangedCallback(GRAMMAR *grammar, FNGRAMMARCHANGE callback, void *context);
/* Send a notice for a change made elsewhere; while suspended a will-change notice reaches
** nobody and a did-change notice is collected. */
RC GrammarWillChange(GRAMMAR *grammar, GRAMMAR_CHANGE kind, uint64_t flags);
RC GrammarDidChange(GRAMMAR *grammar, GRAMMAR_CHANGE kind, uint64_t flags);
/* A did-change notice of kind 15 with the element as data. */
RC GrammarNotifyInsertedElement(GRAMMAR *grammar, STRUCTURE_ELEMENT *element);
/* Suspend and resume. The outermost resume with sendCollected sends one pair of the collected
** kind and flags; more resumes than suspensions trace "Change callback more often enabled than
** disabled" and succeed. */
RC GrammarDisableChangeCallback(GRAMMAR *grammar);
RC GrammarEnableChangeCallback(GRAMMAR *grammar, bool sendCollected);
RC GrammarQueryChangeCallbackEnabled(GRAMMAR *grammar, bool *enabled);
/* The flag bits cleared from every later notice. */
RC GrammarSetChangeCallbackFilter(GRAMMAR *grammar, uint64_t bits);

#ifdef __cplusplus
}
#endif
