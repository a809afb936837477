/*
** grammarschema: the built-in grammar schema.
**
** The XML Schema text of resources/grammar.xsd, built into the engine when it is compiled, so
** grammar files are validated without the application's resources (the grammar manager parses
** it with xmlSchemaNewMemParserCtxt when it was given no schema file). Read-only, static.
*/
#pragma once
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The schema as zero-terminated UTF-8 text, and its length in bytes without the terminator. */
extern const char GRAMMAR_SCHEMA[];
extern const size_t GRAMMAR_SCHEMA_SIZE;

#ifdef __cplusplus
}
#endif
