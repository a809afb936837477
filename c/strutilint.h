/*
** strutilint: the records and helpers that the files of c/strutil share (C++ only; not part
** of the engine's interface).
**
** Locks: a factory made without STRINGFACTORY_NO_MUTEX gives itself, each of its converter
** entries and each of its strings a re-entrant lock; the order is string, factory, entry. The
** factory's lock guards its entry list and pool and is held only while entries are looked up
** or added; a conversion holds one entry's lock at a time, so that no thread waits for an entry
** while it holds the factory.
*/
#pragma once
#include <unicode/ucnv.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "strutil.h"
#include "strutilpriv.h"
#include "trace.h"

/* Enters a re-entrant lock when there is one (null: no lock), for the object's lifetime. */
class OptionalLock
{
  public:
    explicit OptionalLock(std::recursive_mutex *mutex) : m_mutex(mutex)
    {
        if (m_mutex)
            m_mutex->lock();
    }
    ~OptionalLock()
    {
        if (m_mutex)
            m_mutex->unlock();
    }
    OptionalLock(const OptionalLock &) = delete;
    OptionalLock &operator=(const OptionalLock &) = delete;

  private:
    std::recursive_mutex *m_mutex;
};

/* Enters two optional locks without deadlock, whatever order other threads use. */
class PairLock
{
  public:
    PairLock(std::recursive_mutex *first, std::recursive_mutex *second);
    ~PairLock();
    PairLock(const PairLock &) = delete;
    PairLock &operator=(const PairLock &) = delete;

  private:
    std::recursive_mutex *m_first, *m_second;
};

/* Runs body, turning std::bad_alloc into a traced RC_OUT_OF_MEMORY. */
template <typename Body> RC guardMemory(int line, Body &&body)
{
    try {
        return body();
    } catch (const std::bad_alloc &) {
        return TraceFailure("c/strutil", line, RC_OUT_OF_MEMORY);
    }
}
#define GUARD_MEMORY(...) guardMemory(__LINE__, [&]() -> RC __VA_ARGS__)

/* One converter of a factory, made on demand and kept until the factory is freed. */
struct CODEPAGE_CONVERTER {
    std::recursive_mutex lock;
    std::string name;                /* the key, and the text of universal names */
    UConverter *converter = nullptr; /* opened on first use */
    const char *universal = nullptr; /* the universal name of the entry's name, once looked up */
    const void *savedContext = nullptr; /* the decoding callback a pass replaced */
    UConverterToUCallback savedCallback = nullptr;
    int32_t passes = 0; /* open character passes (one thread, under the lock) */
    ~CODEPAGE_CONVERTER();
};

/* A block of string records of a pooled factory, freed with the factory. */
struct STRING_SLAB {
    std::unique_ptr<unsigned char[]> bytes;
    size_t slots = 0; /* records the block holds */
    size_t used = 0;  /* records handed out, from the block's start */
    explicit STRING_SLAB(size_t count);
    ~STRING_SLAB();
    STRING_SLAB(STRING_SLAB &&) = default;
};

struct _STRINGFACTORY {
    std::atomic<int32_t> references{1};
    bool threadSafe = true; /* the factory, its entries and its strings have locks */
    std::atomic<bool> pool{false};
    bool codepagesListed = false;
    std::recursive_mutex lock;
    std::vector<std::unique_ptr<CODEPAGE_CONVERTER>> converters; /* strcmp order of names */
    std::vector<HSTRING> pooled; /* emptied strings without a factory reference */
    std::vector<STRING_SLAB> slabs; /* where a pooled factory makes its strings */
};

enum : uint32_t {
    STRING_FORM_NONE = 0,
    STRING_FORM_CODEPAGE = 1,
    STRING_FORM_UTF8 = 2,
    STRING_FORM_UTF16 = 4,
    STRING_FORM_UTF32 = 8
};

struct _STRING {
    std::atomic<int32_t> references{1}; /* also without locks: a grammar's strings are shared */
    bool locking = false;
    bool inSlab = false; /* made in a slab of its factory */
    uint64_t parse = 0;  /* the parse that read it (STRING_PARSE::serial), 0: none */
    std::recursive_mutex lock;
    STRINGFACTORY *factory = nullptr; /* one reference while the string is in use */
    bool hasQueried = false;          /* queried holds the text in queriedEncoding */
    std::string queriedEncoding;
    std::string queried;
    uint32_t primary = STRING_FORM_NONE;
    uint32_t valid = 0;
    const char *codepage = nullptr; /* universal name of the code-page form */
    std::string bytes;              /* code-page form */
    std::string utf8;
    std::u16string utf16;
    std::u32string utf32;
};

/* A new record on factory, the caller holding the factory's lock when it keeps a pool: a pooled
** one when there is one, else made in the factory's slabs (pooled factories) or alone. No factory
** reference is taken. Throws std::bad_alloc. */
HSTRING StringFactoryNewString(STRINGFACTORY *factory);

/* Frees a string record: one of a slab stays in its block until the factory goes. */
void StringFactoryFreeString(HSTRING string);

/* The parse running on a thread (StringParseScope). The texts it reads are its own until it
** ends: they take no lock meanwhile. Records of its factory's pool come from and go to its spare
** list, which the factory's lock fills and empties in batches. */
struct STRING_PARSE {
    /* A converter entry the parse decodes with, and its copy of the entry's converter. */
    struct CONVERTER {
        STRINGFACTORY *factory;
        CODEPAGE_CONVERTER *entry;
        const char *name; /* the name it was looked up by, or null */
        UConverter *own;
    };
    uint64_t serial = 0;              /* never 0, never used again */
    STRINGFACTORY *factory = nullptr; /* resolved; one reference held */
    std::vector<HSTRING> spare;       /* emptied records without a factory reference */
    std::vector<CONVERTER> converters; /* few: one per code page read */
};

/* The parse running on this thread, or null. */
extern thread_local STRING_PARSE *t_stringParse;

/* The string's lock, or null when it has none or is a text the running parse read. */
inline std::recursive_mutex *lockOf(HSTRING string)
{
    return string->locking && !(t_stringParse && string->parse == t_stringParse->serial)
               ? &string->lock
               : nullptr;
}

/* The entry's lock, or null in a factory without locks. */
inline std::recursive_mutex *lockOf(STRINGFACTORY *factory, CODEPAGE_CONVERTER *entry)
{
    return factory->threadSafe ? &entry->lock : nullptr;
}

inline const UChar *asUChars(const UCCHAR *units)
{
    return reinterpret_cast<const UChar *>(units);
}

inline UChar *asUChars(UCCHAR *units)
{
    return reinterpret_cast<UChar *>(units);
}

/* ---- factory internals (strfactory.cpp) ---- */

/* Hands out the factory itself, or the default factory for null (made on first use). */
RC StringFactoryResolve(STRINGFACTORY *factory, STRINGFACTORY **resolved);

/* Adds a reference to a factory known to be alive. */
void StringFactoryAddReference(STRINGFACTORY *factory);

/* The factory's lock, or null. */
inline std::recursive_mutex *lockOf(STRINGFACTORY *factory)
{
    return factory->threadSafe ? &factory->lock : nullptr;
}

/* Looks the entry for encoding up under the factory's lock and opens its converter, making the
** entry when there is none. RC_INVALID_PARAMETER for a null name; RC_OPEN_ICU_CONVERTER (traced
** with "Error creating code page converter for encoding '%s'") when ICU cannot open it. The
** entry stays valid while the factory lives. */
RC StringFactoryQueryConverter(STRINGFACTORY *factory, const char *encoding,
                               CODEPAGE_CONVERTER **entry);

/* The kind of an open converter. Caller holds the entry's lock. */
ENCODING_TYPE EncodingTypeOf(UConverter *converter);

/* Decodes length bytes with converter into out from unit at on (out keeps units before at),
** sized from ICU's own count. RC_CONVERT_STRING, not traced, when ICU reports an error; out
** then holds the units before at. Caller holds the entry's lock. */
RC decodeBytes(UConverter *converter, const char *bytes, uint64_t length, std::u16string &out,
               size_t at);

/* decodeBytes with the converter of entry, a converter entry of factory: the running parse's
** copy of it, made on first use, else under the entry's lock. */
RC decodeWithEntry(STRINGFACTORY *factory, CODEPAGE_CONVERTER *entry, const char *bytes,
                   uint64_t length, std::u16string &out);

/* decodeWithEntry with the entry factory keeps under name. */
RC decodeWithNamedEntry(STRINGFACTORY *factory, const char *name, const char *bytes,
                        uint64_t length, std::u16string &out);

/* Encodes count units with converter into out (replaced), sized from ICU's own count.
** RC_CONVERT_STRING, not traced, when ICU reports an error. Caller holds the entry's lock. */
RC encodeUnits(UConverter *converter, const UChar *units, size_t count, std::string &out);

/* Makes room for count units in a caller's DYNAMIC_ARRAY of UCCHAR (a zeroed record becomes
** such an array). RC_INVALID_PARAMETER for an array of other entries; RC_OUT_OF_MEMORY. */
RC reserveUnits(DYNAMIC_ARRAY *array, size_t count);

/* Stores units into a caller's array with a zero unit after them. RC_OUT_OF_MEMORY. */
RC storeUnits(DYNAMIC_ARRAY *target, const std::u16string &units);

/* ---- string internals (strutil.cpp) ---- */

/* Makes form the primary and only valid form and drops the queried code-page text. */
void StringKeepForm(HSTRING string, uint32_t form);

/* Build the UTF-16 or UTF-8 form unless it is valid; failures traced. Caller holds the lock. */
RC StringPrepareUtf16(HSTRING string);
RC StringPrepareUtf8(HSTRING string);

/* Picks the form in which a and b are appended or compared, building forms as needed
** (both locked by the caller). */
RC StringChooseCommonForm(HSTRING a, HSTRING b, uint32_t *form);
