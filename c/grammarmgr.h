/*
** grammarmgr: the registry of the grammars one host has loaded.
**
** A manager holds one reference on every registered grammar (in registration order) and an
** index from file name to grammar for the grammars read from files. It finds grammars by file
** name, type identifier or file extension, reads grammar files on demand, hands out the unique
** IDs of all its grammars, and parses the grammar schema once for every read.
**
** Ownership: the manager owns its copy of the default grammar path, the index keys (copies of
** the file names, made canonical when the file exists, so that one file reached by two
** spellings is one entry), one reference on its log and the parsed schema. A grammar created
** with the manager links back to it without a reference; when the manager's last reference
** goes it clears those links and releases every grammar it holds. Grammars handed out are
** borrowed: they stay valid while registered.
**
** Invariants: every grammar of the index is registered; a grammar is registered at most once
** and has at most one index entry; a file name maps to one grammar.
**
** Concurrency: parses in the background look grammars up, so every operation takes the
** manager's (re-entrant) mutex; the query callback runs without it. The grammars themselves
** are used by one thread at a time. Every failure is traced from "c/grammarmgr".
*/
#pragma once
#include <stdbool.h>
#include <stdint.h>

#include "dvgrammar.h"
#include "error.h"
#include "log.h"
#include "strutil.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _xmlSchema; /* libxml2's parsed schema (xmlSchema) */

/* Asked for the grammar file of a type identifier (uti) or a file extension; exactly one of
** the two is given. Sets *fileName to a path that stays the callback's, or to null. */
typedef RC (*FNQUERYGRAMMAR)(void *context, HSTRING uti, HSTRING extension, HSTRING *fileName);

/* A new empty manager with one reference in *manager: no path, schema, log or callback.
** RC_OUT_OF_MEMORY (traced); nothing is handed out then. */
RC GrammarManagerCreate(GRAMMARMANAGER **manager);

/* Adds a reference and hands out the same handle. RC_INVALID_PARAMETER (traced) for null. */
RC GrammarManagerCreateReference(GRAMMARMANAGER **reference, GRAMMARMANAGER *manager);

/* Drops a reference; the last frees the schema, the index, the log, every registered grammar's
** reference and the default path. Always 0. */
RC GrammarManagerDestroy(GRAMMARMANAGER *manager);

/* Keeps a copy of path (null only clears): the folder searched last for grammar files. */
RC GrammarManagerSetDefaultGrammarPath(GRAMMARMANAGER *manager, HSTRING path);
/* The default path (borrowed) or null. */
RC GrammarManagerQueryDefaultGrammarPath(GRAMMARMANAGER *manager, HSTRING *path);

/* Parses the schema file or URL at path and keeps it in place of the one held.
** RC_READ_SCHEMA after "Error reading schema with URL '%s'" when no parser can be made for it;
** RC_XML_READ after "Error parsing grammar schema file" when it does not parse (the schema held
** before stays). Messages of the schema parser go to the manager's log with the tag "SCH". */
RC GrammarManagerSetGrammarSchema(GRAMMARMANAGER *manager, HSTRING path);
/* The kept schema (borrowed), else the built-in schema, parsed now and kept. RC_READ_SCHEMA
** after "Error creating built-in grammar schema"; RC_XML_READ when it does not parse. */
RC GrammarManagerQueryGrammarSchema(GRAMMARMANAGER *manager, struct _xmlSchema **schema);

/* Stores the query callback (null: none) and its context. */
RC GrammarManagerSetQueryCallback(GRAMMARMANAGER *manager, FNQUERYGRAMMAR callback, void *context);
/* Takes a reference on log (null: none) and releases the one held. */
RC GrammarManagerSetLog(GRAMMARMANAGER *manager, LOG *log);

/* Notes a grammar whose link names this manager (no reference is taken), so that the link
** is cleared when the manager goes; GrammarManagerUnlinkGrammar forgets it (absent: 0). */
RC GrammarManagerLinkGrammar(GRAMMARMANAGER *manager, GRAMMAR *grammar);
RC GrammarManagerUnlinkGrammar(GRAMMARMANAGER *manager, GRAMMAR *grammar);

/* The next unique ID of the manager's grammars (the first is 1). */
RC GrammarManagerQueryUniqueID(GRAMMARMANAGER *manager, UNIQUE_ID *id);

/* Registers grammar (taking a reference), under fileName when one is given: an earlier entry
** of that name and an earlier registration of the grammar go first, so a grammar registered
** again moves to the end. RC_OUT_OF_MEMORY: the grammar is not registered and the reference
** is dropped again. */
RC GrammarManagerRegisterGrammar(GRAMMARMANAGER *manager, HSTRING fileName, GRAMMAR *grammar);
/* Withdraws the index entry of fileName (when given; absent is no failure) and, when grammar
** is given, its index entry and registration, releasing the manager's reference (which may
** tear the grammar down). A grammar registered under fileName that is not the grammar given
** stays registered without a name. */
RC GrammarManagerUnregisterGrammar(GRAMMARMANAGER *manager, HSTRING fileName, GRAMMAR *grammar);

/* Reads the grammar file at path into a new grammar registered under path and hands it out
** (borrowed: the manager holds the only reference) in *grammar; the version text goes to
** version (20 characters or null) and the reader's messages to log (may be null). On failure
** the grammar made for the read is withdrawn and released, and *grammar is null. */
RC GrammarManagerReadGrammarFile(GRAMMARMANAGER *manager, char *version, HSTRING path, LOG *log,
                                 GRAMMAR **grammar);

/* The number of grammars registered under a file name. RC_INVALID_PARAMETER (traced) for a
** null manager. */
RC GrammarManagerQueryGrammarCount(GRAMMARMANAGER *manager, int32_t *count);
/* The grammar at index of the file-name index (borrowed). RC_OUT_OF_RANGE (traced) outside
** 0 to count - 1. */
RC GrammarManagerQueryGrammarByIndex(GRAMMARMANAGER *manager, int32_t index, GRAMMAR **grammar);

/* The grammar of a file (borrowed), looked for as given, then in the folder of location (the
** referring grammar file; may be null), then in the default grammar path; a file found but not
** registered is read (GrammarManagerReadGrammarFile). Found nowhere: null and 0. */
RC GrammarManagerQueryGrammarByFileName(GRAMMARMANAGER *manager, HSTRING fileName,
                                        HSTRING location, GRAMMAR **grammar);
/* The first registered grammar whose type identifier, respectively whose whole file-extension
** text, equals the string; else the file the query callback names, through
** GrammarManagerQueryGrammarByFileName. Not found: null and 0. Borrowed. */
RC GrammarManagerQueryGrammarByUTI(GRAMMARMANAGER *manager, HSTRING uti, GRAMMAR **grammar);
RC GrammarManagerQueryGrammarByFileExtension(GRAMMARMANAGER *manager, HSTRING extension,
                                             GRAMMAR **grammar);

#ifdef __cplusplus
}
#endif
