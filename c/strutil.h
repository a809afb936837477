/*
** strutil: engine strings, string factories and code pages, string utilities, the string
** converter and the encoding detector.
**
** HSTRING is the engine's text type. A string holds its text in one primary form (bytes of a
** named code page, UTF-8 or UTF-16) and builds the other forms (UTF-8, UTF-16, UTF-32, the text
** in a requested code page) on demand, keeping each until the text changes. Every form keeps a
** zero code unit after its text; counts never include it. Pointers handed out by the query
** operations point into the string's own buffers: they stay valid until the text changes, the
** same form is rebuilt or the string is freed, and callers never free them. Strings are
** reference-counted; a string made on a thread-safe factory has a re-entrant lock of its own.
** Locks are taken in the order string, factory, converter entry.
**
** A STRINGFACTORY is the only door to ICU's converters: it keeps one converter per encoding
** name, opened on first use and guarded by its own lock, answers questions about code pages and
** converts buffers. A null factory argument means the shared default factory, made on first use
** and never freed. Universal encoding names are handed out as pointers into a factory's own
** entries: two universal names of one factory denote the same code page exactly when they are
** the same pointer.
**
** The STRINGFACTORYMODULE sets up ICU once per process with the folders that hold extra
** converter files (".cnv", in a sub-folder named U_ICUDATA_NAME) and remembers their names so
** that factories made later list them.
**
** STRINGCONVERTER decodes bytes with one factory converter, a buffer at a time or character by
** character; ENCODING_DETECTOR ranks the likely encodings of a block of bytes.
**
** Every failure is traced from "c/strutil". Booleans are C bool.
*/
#pragma once
#include <stdarg.h>
#include <stdbool.h>
#include <stdint.h>

#include "dynarray.h"
#include "error.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint16_t UCCHAR;   /* one UTF-16 code unit, in the platform's byte order */
typedef uint32_t UC32CHAR; /* one code point */

typedef struct _STRING *HSTRING;                         /* opaque; defined in strutil.cpp */
typedef struct _STRINGFACTORY STRINGFACTORY;             /* opaque; defined in strfactory.cpp */
typedef struct _STRINGFACTORYMODULE STRINGFACTORYMODULE; /* opaque; defined in strfactory.cpp */
typedef struct _STRINGCONVERTER STRINGCONVERTER;         /* opaque; defined in strconv.cpp */
typedef struct _ENCODING_DETECTOR ENCODING_DETECTOR;     /* opaque; defined in strconv.cpp */

/* ---- Encoding names ------------------------------------------------------------------ */

/* Exported names of encodings; constant texts. ENCODING_NATIVE is the engine's native code
** page and the same pointer as ENCODING_ISO_8859_1; ENCODING_INVALID is null. */
extern const char *const ENCODING_UTF_8;         /* "UTF-8" */
extern const char *const ENCODING_UTF_16;        /* "UTF-16" */
extern const char *const ENCODING_UTF_16_NATIVE; /* "UTF-16LE" */
extern const char *const ENCODING_UTF_32;        /* "UTF-32" */
extern const char *const ENCODING_UTF_32_NATIVE; /* "UTF-32LE" */
extern const char *const ENCODING_ISO_8859_1;    /* "ISO_8859-1:1987" */
extern const char *const ENCODING_ISO_8859_2;    /* "ISO_8859-2:1987" */
extern const char *const ENCODING_NATIVE;        /* "ISO_8859-1:1987" */
extern const char *const ENCODING_INVALID;       /* null: no encoding */

/* The kind of a code page, from ICU's converter type. Strings keep text of kind BYTE as bytes,
** of kind UTF8 as UTF-8 and convert every other kind to UTF-16. */
typedef int32_t ENCODING_TYPE;
enum {
    ENCODING_TYPE_UNKNOWN = 0,   /* compound text, unsupported converters */
    ENCODING_TYPE_BYTE = 1,      /* SBCS, Latin-1, EBCDIC stateful, ISO-2022, HZ, SCSU, ISCII,
                                    US-ASCII, UTF-7, BOCU-1, CESU-8, IMAP mailbox */
    ENCODING_TYPE_UTF8 = 2,      /* UTF-8 */
    ENCODING_TYPE_MULTIBYTE = 3, /* MBCS, LMBCS */
    ENCODING_TYPE_TWO_BYTE = 4,  /* DBCS, UTF-16, UTF-16BE, UTF-16LE */
    ENCODING_TYPE_FOUR_BYTE = 5  /* UTF-32, UTF-32BE, UTF-32LE */
};

/* Factory creation flags. */
enum {
    STRINGFACTORY_NO_MUTEX = 1,   /* neither the factory nor its strings get a lock */
    STRINGFACTORY_STRING_POOL = 2 /* strings dropped by their last reference are kept for reuse */
};

/* ---- Engine strings: creating and destroying ------------------------------------------ */

/* Hands out a new empty string on factory (a pooled one when the factory keeps a pool and has
** one). RC_OUT_OF_MEMORY. */
RC StringCreate(HSTRING *string, STRINGFACTORY *factory);

/* A new string holding a copy of the zero-terminated UTF-8 text (not validated).
** RC_INVALID_PARAMETER, not traced, for a null text; RC_OUT_OF_MEMORY. */
RC StringCreateFromUtf8String(HSTRING *string, STRINGFACTORY *factory, const char *text);

/* A new string holding length UTF-16 units of text (negative length: up to the first zero
** unit). RC_INVALID_PARAMETER, not traced, for a null text; RC_OUT_OF_MEMORY. */
RC StringCreateFromUtf16String(HSTRING *string, STRINGFACTORY *factory, const UCCHAR *text,
                               int32_t length);

/* A new string from length bytes in encoding, stored as StringSetCodepageStringWithLength
** does. RC_INVALID_PARAMETER, not traced, for ENCODING_INVALID or null bytes;
** RC_OPEN_ICU_CONVERTER for an encoding ICU cannot open; RC_OUT_OF_MEMORY. *string is written
** only on success (as for every creation below). */
RC StringCreateFromCodepageStringWithLength(HSTRING *string, STRINGFACTORY *factory,
                                            const char *encoding, const char *bytes,
                                            uint64_t length);

/* As above with the bytes up to the first zero byte. */
RC StringCreateFromCodepageString(HSTRING *string, STRINGFACTORY *factory, const char *encoding,
                                  const char *bytes);

/* StringCreateFromCodepageString in ENCODING_NATIVE. */
RC StringCreateFromNativeString(HSTRING *string, STRINGFACTORY *factory, const char *bytes);

/* A new string on source's factory with the same text, taken from its UTF-16 form if valid,
** else its UTF-8 form, else its code-page form. RC_INVALID_PARAMETER for a null source. */
RC StringCreateCopy(HSTRING *string, HSTRING source);

/* Adds a reference and hands out the same handle. RC_INVALID_PARAMETER for null. */
RC StringCreateReference(HSTRING *reference, HSTRING string);

/* Drops one reference. The last one pools the emptied string (pooling factories) or frees it;
** either way the string gives back its factory reference, and the factory's last reference
** frees its pooled strings. RC_INVALID_PARAMETER for null. */
RC StringDestroy(HSTRING string);

/* StringDestroy as an FNDESTROY callback of arrays and sorted collections. */
RC StringDestroyCallback(void *string);

/* ---- Engine strings: setting the text ------------------------------------------------- */

/* Empties the text (no valid form), keeping the buffers. RC_INVALID_PARAMETER, not traced. */
RC StringSetEmpty(HSTRING string);

/* The text becomes length UTF-8 bytes as they are (zero bytes kept); primary form UTF-8.
** RC_INVALID_PARAMETER; RC_OUT_OF_MEMORY leaves the text as it was. */
RC StringSetUtf8StringWithLength(HSTRING string, const char *text, uint64_t length);

/* The text becomes length UTF-16 units (negative: up to the first zero unit); primary form
** UTF-16. RC_INVALID_PARAMETER; RC_OUT_OF_MEMORY. */
RC StringSetUnicodeStringWithLength(HSTRING string, const UCCHAR *text, int32_t length);

/* Stores length bytes of encoding by the code page's kind: single-byte kinds as code-page bytes
** less the zero bytes at their end, UTF-8 as UTF-8 bytes as they are, every other kind decoded
** to UTF-16 less the zero units at its end. RC_INVALID_PARAMETER for a null string or
** ENCODING_INVALID; RC_OPEN_ICU_CONVERTER; RC_OUT_OF_MEMORY. */
RC StringSetCodepageStringWithLength(HSTRING string, const char *encoding, const char *bytes,
                                     uint64_t length);

/* Sets destination's text from source (UTF-16 form if valid, else UTF-8, else code page); an
** empty source empties destination, which keeps its own factory. RC_INVALID_PARAMETER. */
RC StringCopy(HSTRING destination, HSTRING source);

/* ---- Engine strings: reading the text ------------------------------------------------- */

/* Hands out the zero-terminated UTF-8 form (borrowed), building it if needed.
** RC_INVALID_PARAMETER for a null string; RC_OUT_OF_MEMORY. */
RC StringQueryUTF8String(HSTRING string, const char **text);

/* The text of StringQueryUTF8String, or null after a traced failure. */
const char *StringGetUtf8String(HSTRING string);

/* Hands out the zero-terminated UTF-16 form (borrowed) and its count of units (length may be
** null). RC_INVALID_PARAMETER; RC_OUT_OF_MEMORY. */
RC StringQueryUnicodeString(HSTRING string, const UCCHAR **text, int32_t *length);

/* The text of StringQueryUnicodeString, or null after a traced failure. */
const UCCHAR *StringGetUnicodeString(HSTRING string);

/* Hands out the zero-terminated code points (borrowed) and their count (may be null); unpaired
** surrogates and illegal bytes come out as U+FFFD. RC_INVALID_PARAMETER; RC_OUT_OF_MEMORY. */
RC StringQueryUTF32String(HSTRING string, const UC32CHAR **text, int32_t *count);

/* The code points of StringQueryUTF32String, or null after a traced failure. */
const UC32CHAR *StringGetUtf32String(HSTRING string);

/* Hands out the text in encoding, zero-terminated (borrowed), and its byte count (may be null).
** Names are matched by pointer: the last text produced under the same encoding pointer, and
** the code-page form under its universal name, are handed out without conversion; the last
** queried text is replaced by a query in another encoding. Characters the code page cannot
** map come out as its substitution bytes. RC_INVALID_PARAMETER; RC_OPEN_ICU_CONVERTER;
** RC_CONVERT_STRING when ICU reports an error; RC_OUT_OF_MEMORY. */
RC StringQueryCodepageString(HSTRING string, const char *encoding, const char **bytes,
                             uint64_t *count);

/* The bytes of StringQueryCodepageString in ENCODING_NATIVE, or null after a traced failure. */
const char *StringGetNativeString(HSTRING string);

/* The name of the primary form's encoding (borrowed): the code page's universal name,
** ENCODING_UTF_8 or ENCODING_UTF_16. An empty string writes nothing. Always 0. */
RC StringQueryEncoding(HSTRING string, const char **encoding);

/* The count of the primary form in its own units (code-page bytes, UTF-8 bytes or UTF-16
** units); 0 for an empty or null string. Always 0. */
RC StringQueryCharCount(HSTRING string, int32_t *count);

/* The last code unit of the primary form: a UTF-16 unit, or the last byte read as a signed
** byte and widened (0xA9 gives 0xFFA9); 0 for an empty text. RC_INVALID_PARAMETER. */
RC StringQueryLastChar(HSTRING string, UCCHAR *character);

/* True when the string is null, empty or its primary count is below 1. Always 0. */
RC StringQueryEmpty(HSTRING string, bool *empty);

/* True for a null string, an empty string and a primary count below 1. */
bool StringIsEmpty(HSTRING string);

/* The number of units before the first zero unit. */
int32_t UnicodeStringLength(const UCCHAR *text);

/* ---- Engine strings: appending and comparing ------------------------------------------ */

/* Appends source's text to destination in a form both hold (building one if needed); that
** form becomes destination's only valid form. RC_INVALID_PARAMETER; RC_OUT_OF_MEMORY. */
RC StringAppendString(HSTRING destination, HSTRING source);

/* Appends length bytes of encoding: as bytes when the string's primary form is that code
** page, else decoded behind its UTF-16 form. RC_INVALID_PARAMETER; RC_OPEN_ICU_CONVERTER;
** RC_OUT_OF_MEMORY. */
RC StringAppendCodepageString(HSTRING string, const char *encoding, const char *bytes,
                              uint64_t length);

/* Formats (independently of the process locale) into at most 1023 bytes, longer output cut
** there, and appends them as ENCODING_NATIVE text. The codes of StringAppendCodepageString. */
RC StringAppendFormatString(HSTRING string, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

/* Exact order of two strings in a common form, as b compared with a: positive when a sorts
** before b, negative when after, 0 when equal. UTF-16 forms compare by little-endian bytes;
** code-page forms of different counts by count alone (the shorter first). A null string sorts
** before every other; two nulls and a string with itself are equal. A failure (traced) never
** answers equal: it orders the two handles by address. */
int32_t StringCompare(HSTRING a, HSTRING b);

/* StringCompare as FNCOMPARE of sorted collections keyed by HSTRING. Such collections are in
** descending byte order. */
int CompareStringHandles(const void *a, const void *b);

/* StringCompare after building both UTF-16 forms, so that the strings compare as UTF-16. */
int CompareStringHandlesUtf16(const void *a, const void *b);

/* ---- String factory module ------------------------------------------------------------ */

/* Sets up ICU with the converter folders (UTF-8 paths, each may be null): ICU's data
** directory becomes the resource folder and the user folder; the U_ICUDATA_NAME sub-folder of
** the resource folder must exist (its absence is traced and skipped), that of the user folder
** is created if needed; the names of the converter files (".cnv") of both are remembered. The
** first successful call makes the new module current. A later call in the process hands out a
** new empty module (no folder, no names) and touches neither ICU nor the current module.
** RC_OUT_OF_MEMORY; RC_INIT_ICU; the codes of the folder walk. *module written on success. */
RC StringFactoryInit(STRINGFACTORYMODULE **module, const char *resourceFolder,
                     const char *userFolder);

/* Drops one reference; the last frees the module and, if current, clears the current module.
** ICU and the default factory stay. Always 0. */
RC StringFactoryTerminate(STRINGFACTORYMODULE *module);

/* Copies the converter file at path into the module's (null: the current module's) user
** folder under its own file name and lists its base name for factories made afterwards.
** RC_INVALID_PARAMETER for a module without user folder or a null path; RC_BASE_NAME for a
** path without a file name; RC_COPY_FILE. */
RC StringFactoryInstallEncoding(STRINGFACTORYMODULE *module, HSTRING path);

/* ---- String factories ----------------------------------------------------------------- */

/* Hands out a new factory listing the installed names of module (null: the current module,
** which may be absent); flags STRINGFACTORY_*. RC_OUT_OF_MEMORY. */
RC StringFactoryCreate(STRINGFACTORY **factory, STRINGFACTORYMODULE *module, uint32_t flags);

/* Adds a reference and hands out the same handle. RC_INVALID_PARAMETER for null. */
RC StringFactoryCreateReference(STRINGFACTORY **reference, STRINGFACTORY *factory);

/* Drops one reference (factory must not be null). The last frees the pooled strings, closes
** the converters and frees the factory. Always 0. */
RC StringFactoryDestroy(STRINGFACTORY *factory);

/* FNCOMPARE over zero-terminated texts: strcmp; a null first text gives -1, a null second 1. */
int CompareStrings(const void *a, const void *b);

/* The kind of encoding (opening its converter). RC_INVALID_PARAMETER for a null name;
** RC_OPEN_ICU_CONVERTER. */
RC StringFactoryQueryEncodingType(STRINGFACTORY *factory, const char *encoding,
                                  ENCODING_TYPE *type);

/* Hands out the factory's copy (borrowed, valid while the factory lives) of the universal name
** of encoding: ICU's IANA name, or the name as given when ICU has none. Opens no converter, so
** an unknown name comes back as given. RC_INVALID_PARAMETER, not traced, for ENCODING_INVALID;
** traced for an empty name. */
RC StringFactoryQueryUniversalEncodingString(STRINGFACTORY *factory, const char **universal,
                                             const char *encoding);

/* The number of code pages the factory knows, in strcmp order: installed converter files, the
** universal names of ICU's converters (listed on the first call; never "x11-compound-text")
** and every name the factory has been asked for. Always 0. */
RC StringFactoryQueryAvailableCodepageCount(STRINGFACTORY *factory, int32_t *count);

/* The name (borrowed) at index in that order. RC_OUT_OF_RANGE outside 0 to count - 1. */
RC StringFactoryQueryAvailableCodepageByIndex(STRINGFACTORY *factory, const char **name,
                                              int32_t index);

/* The least and the most bytes a character takes in encoding; the most is 4 for "UTF-8".
** RC_INVALID_PARAMETER; RC_OPEN_ICU_CONVERTER. */
RC StringFactoryQueryMinBytesPerChar(STRINGFACTORY *factory, const char *encoding, int32_t *bytes);
RC StringFactoryQueryMaxBytesPerChar(STRINGFACTORY *factory, const char *encoding, int32_t *bytes);

/* Returns 4. */
int32_t MaxUTF8BytesPerChar(void);

/* Writes printable[i] (256 flags) for each byte value i decoded alone in encoding.
** RC_INVALID_PARAMETER for a null name; RC_OPEN_ICU_CONVERTER; RC_CONVERT_STRING, not traced,
** when the code page does not give one character per byte value. */
RC StringFactoryQueryPrintableChars(STRINGFACTORY *factory, const char *encoding, bool *printable);

/* Whether every character of the string's text can be converted to encoding (round trip or
** fallback). RC_INVALID_PARAMETER; RC_OPEN_ICU_CONVERTER. */
RC StringFactoryQueryEncodingCanRepresentString(STRINGFACTORY *factory, const char *encoding,
                                                HSTRING string, bool *canRepresent);

/* The same for length UTF-16 units of text. */
RC StringFactoryQueryEncodingCanRepresentUnicodeString(STRINGFACTORY *factory, const char *encoding,
                                                       const UCCHAR *text, int32_t length,
                                                       bool *canRepresent);

/* True when the factory has an entry under exactly this name (opens nothing). */
bool StringEncodingIsValid(const char *encoding, STRINGFACTORY *factory);

/* ---- String factories: conversions ---------------------------------------------------- */
/* Targets grow as needed; their used count is set to what was written, and stays unchanged
** on failure. Illegal input and unmappable characters become ICU's substitution characters. */

/* Converts source bytes of sourceEncoding into target in targetEncoding; the same pointer for
** both encodings copies the bytes unchanged. RC_OUT_OF_MEMORY; RC_OPEN_ICU_CONVERTER;
** RC_CONVERT_STRING, not traced. */
RC StringFactoryConvertCharBufferToCharBuffer(STRINGFACTORY *factory, const char *targetEncoding,
                                              BYTEBUFFER *target, const char *sourceEncoding,
                                              const BYTEBUFFER *source);

/* Decodes source bytes into target (DYNAMIC_ARRAY of UCCHAR, with a zero unit after the text),
** replacing unprintable characters as UnicodeReplaceUnprintable does when asked.
** RC_OUT_OF_MEMORY; RC_OPEN_ICU_CONVERTER; RC_CONVERT_STRING, not traced. */
RC StringFactoryConvertCharBufferToUnicodeBuffer(STRINGFACTORY *factory, const char *encoding,
                                                 const BYTEBUFFER *source, UCCHAR substitute,
                                                 bool replaceUnprintable, DYNAMIC_ARRAY *target);

/* Decodes source bytes into caller memory of at least source length + 1 units, always
** replacing unprintable characters; *count (may be null) gets the units written.
** RC_OPEN_ICU_CONVERTER; RC_CONVERT_STRING, not traced, also when the text does not fit. */
RC StringFactoryConvertCharBufferToUnicode(STRINGFACTORY *factory, const char *encoding,
                                           const BYTEBUFFER *source, UCCHAR substitute,
                                           UCCHAR *target, int32_t *count);

/* Encodes the UTF-16 units of source (DYNAMIC_ARRAY of UCCHAR) into target; unused is ignored.
** RC_OUT_OF_MEMORY; RC_OPEN_ICU_CONVERTER; RC_CONVERT_STRING, not traced. */
RC StringFactoryConvertUnicodeToChars(STRINGFACTORY *factory, const char *encoding,
                                      const DYNAMIC_ARRAY *source, uint32_t unused,
                                      BYTEBUFFER *target);

/* Replaces in place each whitespace unit of text by a space and each control or unassigned
** unit by substitute. */
void UnicodeReplaceUnprintable(UCCHAR *text, int32_t count, UCCHAR substitute);

/* ---- String utilities ----------------------------------------------------------------- */

/* One substitution of StringCreateSubstitutedCopy: zero-terminated UTF-8 texts. */
typedef struct {
    const char *pszPattern; /* an empty pattern never matches */
    const char *pszReplacement;
} STRING_SUBSTITUTION;

/* A new string on source's factory: source's UTF-8 text with, at each position, the first
** pair whose pattern stands there replaced (replacements are not scanned again).
** RC_INVALID_PARAMETER for a null source; RC_OUT_OF_MEMORY. */
RC StringCreateSubstitutedCopy(HSTRING *result, HSTRING source, const STRING_SUBSTITUTION *pairs,
                               int32_t pairCount);

/* Splits source at the last occurrence of separator's first byte, when both are held in one
** code page: *before (may be null) gets a new string of the bytes in front of it, *after (may
** be null) a new string from the separator on; without the separator *before is null and
** *after a copy. In every other common form both outputs are null and the result is 0.
** RC_INVALID_PARAMETER; RC_OUT_OF_MEMORY. */
RC StringSplitAtLastFoundChar(HSTRING *before, HSTRING *after, HSTRING source, HSTRING separator);

/* Replaces every occurrence of character by replacement in the primary form; an empty string
** is left alone. In a byte form (UTF-8 or code page) only characters below 0x80 are found and
** the replacement must be below 0x80 as well: RC_NOT_IMPLEMENTED when both are 0x7F or above,
** RC_INVALID_PARAMETER for any other replacement above 0x7F; the text is then unchanged. */
RC StringReplaceChar(HSTRING string, UCCHAR character, UCCHAR replacement);

/* A new zero-terminated UTF-8 copy of the text with every space replaced by "_", for the
** caller to Free. RC_INVALID_PARAMETER; RC_OUT_OF_MEMORY. */
RC StringQueryValidXmlElementName(HSTRING string, char **text);

/* True when every byte of the native text is a hexadecimal digit, and for an empty text; false
** for a null string or a failed conversion (traced). */
bool StringContainsOnlyHexChars(HSTRING string);

/* Whether the native text begins, or ends, with the bytes of the zero-terminated text; false
** for a null argument or a traced failure. */
bool StringHasPrefix(HSTRING string, const char *prefix);
bool StringHasSuffix(HSTRING string, const char *suffix);

/* True exactly for "TRUE", "true", "YES" and "yes". */
bool BoolFromStr(const char *text);

/* "yes" for non-zero, "no" for zero (constant texts). */
const char *StrFromBool(int32_t value);

/* Order of two dotted version texts (null counts as "0"): negative when a is lower, 0 when
** equal ("1.2" equals "1.2.0"), positive when higher. */
int32_t VersionStringCompare(const char *a, const char *b);

/* Tests of the low eight bits: a single-byte character (0x00-0x7F), a lead byte of a
** well-formed sequence (0xC2-0xF4), a trail byte (0x80-0xBF). */
bool ByteIsUTF8Single(uint32_t byteValue);
bool ByteIsUTF8Lead(uint32_t byteValue);
bool ByteIsUTF8Trail(uint32_t byteValue);

/* The length (1-4) of the well-formed UTF-8 character at the start of available bytes, else 0. */
int32_t UTF8CharLength(const uint8_t *bytes, uint64_t available);

/* Writes bits binary digits of value, the highest first, and a zero byte into buffer of size
** bytes (more than 64 bits: traced, 64 written); 0 bits: eight digits per byte from the highest
** non-zero byte down. Output that does not fit is cut, always zero-terminated. Always 0. */
RC FormatBinaryInt64(char *buffer, uint64_t size, uint32_t bits, int64_t value);

/* ---- String converter ----------------------------------------------------------------- */

/* A new converter with no encoding, holding a reference to factory (not null).
** RC_OUT_OF_MEMORY; RC_INVALID_PARAMETER for a null factory. */
RC StringConverterCreate(STRINGCONVERTER **converter, STRINGFACTORY *factory);

/* Drops one reference; the last drops the factory reference and frees the converter. Always 0. */
RC StringConverterDestroy(STRINGCONVERTER *converter);

/* Switches to encoding when it differs (strcmp) from the current one, opening the factory's
** converter; *changed (may be null) tells whether it switched. RC_INVALID_PARAMETER for a null
** name; RC_INVALID_CONTEXT for a switch while a pass is open; RC_OPEN_ICU_CONVERTER, keeping
** the previous encoding. */
RC StringConverterSetEncoding(STRINGCONVERTER *converter, const char *encoding, bool *changed);

/* Begins a character-by-character pass: holds the converter entry's lock until the matching
** end and makes decoding through it stop at the first illegal sequence. RC_INVALID_CONTEXT
** without encoding; RC_CONVERT_STRING when ICU refuses the callback (lock not held). */
RC StringConverterStartCharConversion(STRINGCONVERTER *converter);

/* Ends the pass: restores the saved decoding callback and leaves the lock. Passes of several
** converters on one entry may nest on one thread; the outermost one restores the callback.
** RC_SIGNAL_SEMAPHORE without an open pass; RC_CONVERT_STRING when ICU refuses the callback
** (the lock is left all the same). */
RC StringConverterEndCharConversion(STRINGCONVERTER *converter);

/* Decodes one character at *source (before sourceEnd) and moves *source past its bytes; writes
** *character (may be null; a character above U+FFFF comes out as U+FFFD) and *consumed (may be
** null) in every case. RC_INVALID_CONTEXT without encoding; RC_CONVERT_STRING, not traced, for
** an illegal sequence or no input. */
RC StringConverterConvertToUnicodeChar(STRINGCONVERTER *converter, const char **source,
                                       const char *sourceEnd, UCCHAR substitute,
                                       bool replaceUnprintable, UCCHAR *character,
                                       int32_t *consumed);

/* Decodes a whole buffer into target (DYNAMIC_ARRAY of UCCHAR). Inside a pass illegal input
** fails the buffer; outside, ICU substitutes it. RC_INVALID_CONTEXT without encoding;
** RC_OUT_OF_MEMORY; RC_CONVERT_STRING, not traced, target count unchanged. */
RC StringConverterConvertCharBufferToUnicodeBuffer(STRINGCONVERTER *converter,
                                                   const BYTEBUFFER *source, UCCHAR substitute,
                                                   bool replaceUnprintable, DYNAMIC_ARRAY *target);

/* ---- Encoding detector ---------------------------------------------------------------- */

/* A new detector with no matches. RC_OUT_OF_MEMORY. */
RC EncodingDetectorCreate(ENCODING_DETECTOR **detector);

/* Drops one reference; the last frees the matches and the detector. Always 0. */
RC EncodingDetectorDestroy(ENCODING_DETECTOR *detector);

/* Replaces the matches by ICU's candidates for length bytes, each keyed by its universal
** encoding name (default factory). RC_INVALID_PARAMETER; RC_OUT_OF_MEMORY. */
RC EncodingDetectorSetData(ENCODING_DETECTOR *detector, const char *bytes, int32_t length);

/* The confidence (0-100) of the match under exactly this universal name, 0 when there is none.
** RC_INVALID_PARAMETER. */
RC EncodingDetectorQueryConfidenceForEncoding(ENCODING_DETECTOR *detector, const char *encoding,
                                              float *confidence);

/* The language code (borrowed, valid until the next SetData) of the most probable match, or
** null when there is none. Always 0. */
RC EncodingDetectorQueryProbableLanguage(ENCODING_DETECTOR *detector, const char **language);

#ifdef __cplusplus
}
#endif
