/*
** elementstringpriv: what reading a string element needs of its properties, gathered once per
** parse run (C++ only; not part of the engine's interface).
*/
#pragma once
#include "elementstring.h"
#include "strutilpriv.h"

struct STRING_READ_PLAN {
    bool disabled = false;
    const LENGTH_DATA *length = nullptr;
    STRING_LENGTH_TYPE type = STRING_LENGTH_NOT_SET;
    const char *name = "";                  /* for messages */
    const char *encoding = ENCODING_INVALID; /* the code page in force */
    RC resolved = RC_SUCCESS;                /* the failure to open it, reported by a read */
    STRING_CODEPAGE codepage;
    const BYTE *terminator = nullptr; /* zero- and delimiter-terminated kinds */
    int64_t terminatorLength = 0;
};

/* Whether a read of plan's string may be done in place (StringReadInPlace): fixed length in a
** code page of single bytes, which decodes any bytes. */
bool StringReadsInPlace(const STRING_READ_PLAN &plan);

/* The bits a read of plan's string of length bytes (as the element gives it) at position within
** remaining bits takes, when it reads a whole text of its own bytes without a message: true
** with *bits; else the reading is left to the kind. */
bool StringReadInPlace(const STRING_READ_PLAN &plan, int64_t length, int64_t position,
                       int64_t remaining, int64_t *bits);

/* Gathers element's reading properties, its code page resolved in factory. */
RC StringElementMakeReadPlan(STRUCTURE_ELEMENT *element, STRINGFACTORY *factory,
                             STRING_READ_PLAN *plan);

/* The run's plan of string element, made when the run first reads it (c/structuremapper). */
RC MappingRuntimeDataQueryStringPlan(MAPPING_RUNTIME_DATA *run, STRUCTURE_ELEMENT *element,
                                     const STRING_READ_PLAN **plan);

/* Where the string value a read on this thread made last came from: a text of whole bytes of
** view, decoded in encoding (borrowed) of factory (not held), and the bytes of its terminator
** after it. */
struct STRING_TEXT_SOURCE {
    const BYTEVIEW *view = nullptr;
    uint64_t position = 0; /* in bytes */
    uint64_t count = 0;
    STRINGFACTORY *factory = nullptr;
    const char *encoding = nullptr;
    uint64_t terminator = 0;
};

/* Whether value is that last string value, unchanged: true with where it came from. */
bool StringValueQueryTextSource(const VALUE *value, STRING_TEXT_SOURCE *source);

/* A new string value of count bytes (above 0) at byte position of view, decoded as reading
** decodes a text in encoding of factory. */
RC StringValueFromBytes(VALUE **value, BYTEVIEW *view, uint64_t position, uint64_t count,
                        STRINGFACTORY *factory, const char *encoding);
