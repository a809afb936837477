/*
** strutilpriv: what the engine's own modules know of strings beyond strutil.h (C++ only).
*/
#pragma once
#include "strutil.h"

struct STRING_PARSE;

struct CODEPAGE_CONVERTER;

/* A code page looked up once for decoding: the factory's converter entry, its kind and its
** smallest character size. Borrowed from the factory, valid as long as the factory. */
struct STRING_CODEPAGE {
    STRINGFACTORY *factory = nullptr; /* the factory resolved: never the null default */
    CODEPAGE_CONVERTER *entry = nullptr;
    ENCODING_TYPE type = ENCODING_TYPE_UNKNOWN;
    const char *universal = nullptr; /* single-byte kinds: the universal name stored */
    int32_t minBytesPerChar = 1;
};

/* Looks encoding up in factory (null: the default) and opens its converter, as storing a text
** of that encoding does. RC_INVALID_PARAMETER for ENCODING_INVALID; RC_OPEN_ICU_CONVERTER;
** RC_OUT_OF_MEMORY. */
RC StringFactoryResolveCodepage(STRINGFACTORY *factory, const char *encoding,
                                STRING_CODEPAGE *codepage);

/* StringSetCodepageStringWithLength with a code page resolved in the string's factory
** (another factory: RC_INVALID_PARAMETER). */
RC StringSetResolvedCodepageString(HSTRING string, const STRING_CODEPAGE *codepage,
                                   const char *bytes, uint64_t length);

/* StringCreateFromCodepageStringWithLength with a resolved code page, on its factory. */
RC StringCreateFromResolvedCodepage(HSTRING *string, const STRING_CODEPAGE *codepage,
                                    const char *bytes, uint64_t length);

/* Ends the factory's string pool: the pooled strings are freed, and strings released from now
** on are freed at once (a factory whose strings are all going). */
void StringFactoryEndPool(STRINGFACTORY *factory);

/* A parse on the calling thread while the object lives: the texts it reads on factory (null:
** the default) take no lock until it ends, and its pool's records are made and released under
** one factory lock a batch. Its strings may reach other threads only after it ends. Nested in
** another parse on the thread, it leaves everything to that one. */
class StringParseScope
{
  public:
    explicit StringParseScope(STRINGFACTORY *factory);
    ~StringParseScope();
    StringParseScope(const StringParseScope &) = delete;
    StringParseScope &operator=(const StringParseScope &) = delete;

  private:
    STRING_PARSE *m_parse = nullptr; /* null: nested, or the factory could not be made */
};
