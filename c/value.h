/*
** value: typed values, the engine's one form of a datum.
**
** A VALUE holds a number (unsigned, signed or float), a boolean, binary data or an engine
** string, and optionally a name and a description (a named value is a fixed value of an
** element or mask). Values are reference-counted without a lock: one thread at a time changes
** a value or its count. Every setter replaces the data and the type and keeps the name and the
** description; binary bytes are owned copies. Numbers and booleans live in the record; only
** binary data and strings allocate. The valid bits (0 to 64, 0 = not set) say how many binary
** digits a number shows. A wrapper is the object that stands for the value in a script or the
** interface; its release function runs once, when the wrapper is replaced or the value is
** freed. Failures are traced from "c/value".
*/
#pragma once
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "bytearray.h"
#include "byteorder.h"
#include "error.h"
#include "strutil.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _VALUE VALUE; /* opaque; defined in value.cpp */

typedef uint32_t VALUE_TYPE;
enum {
    VALUE_NONE = 0,
    VALUE_BINARY = 1,
    VALUE_BOOLEAN = 2,
    VALUE_NUMBER_UNSIGNED = 3,
    VALUE_NUMBER_SIGNED = 4,
    VALUE_NUMBER_FLOAT = 5,
    VALUE_STRING = 6,
    VALUE_RGB = 7, /* declared only: nothing stores or formats one */
    VALUE_CMYK = 8 /* declared only */
};

/* How a number is shown. */
typedef uint32_t NUMBER_DISPLAY_TYPE;
enum {
    NUMBER_DISPLAY_NOT_SET = 0,
    NUMBER_DISPLAY_DECIMAL = 1,
    NUMBER_DISPLAY_EXPONENT = 2,
    NUMBER_DISPLAY_HEX = 3,
    NUMBER_DISPLAY_OCTAL = 4,
    NUMBER_DISPLAY_BINARY = 5
};

/* Signedness of a number read from bytes. */
typedef uint32_t SIGNED_TYPE;
enum { SIGNED_NOT_SET = 0, SIGNED_NO = 1, SIGNED_YES = 2 };

/* Releases the wrapper of an engine object (values, elements, structures, masks). */
typedef RC (*FNWRAPPERRELEASE)(void *wrapper);

/* Hands out a new value: one reference, type VALUE_NONE, nothing set. 1 when memory runs out. */
RC ValueCreate(VALUE **value);

/* Adds a reference and hands out the same value. 11 for null. */
RC ValueCreateReference(VALUE **reference, VALUE *value);

/* Drops a reference; the last drops the data, releases the wrapper and frees the value. A
** failing wrapper release is returned and the value stays. 11 for null. */
RC ValueDestroy(VALUE *value);

/* ValueDestroy as a collection's destroy callback; a failure is traced. */
RC ValueDestroyCallback(void *value);

/* Calls the stored release function with the stored wrapper (when both are set), then stores
** the new pair. A failing release is returned and nothing new is stored. 11 for null, not
** traced. */
RC ValueSetWrapper(VALUE *value, void *wrapper, FNWRAPPERRELEASE release);

/* The wrapper (borrowed). 11 for null, not traced. */
RC ValueQueryWrapper(VALUE *value, void **wrapper);

/* Makes dest hold copies of source's name and description (when source has them), type and
** data; numbers keep their valid bits (floats excepted); the wrapper is not copied. Types 7
** and 8 trace "Value type '%d' not implemented" and copy no data. 11 for null. */
RC ValueCopy(VALUE *dest, VALUE *source);

/* ValueCreate, then ValueCopy from source. */
RC ValueCreateCopy(VALUE **value, VALUE *source);

/* Setters: each makes the value of its type; 11 for null. */
RC ValueSetBoolean(VALUE *value, bool flag);
RC ValueSetNumberUnsigned(VALUE *value, uint64_t number);
RC ValueSetNumberSigned(VALUE *value, int64_t number);
RC ValueSetNumberFloat(VALUE *value, double number);

/* ValueSetString takes a reference of its own to string; ValueSetStringRef takes over the
** caller's reference. Either makes the value a string (type 6); string may be null. */
RC ValueSetString(VALUE *value, HSTRING string);
RC ValueSetStringRef(VALUE *value, HSTRING string);

/* Replace the name (null: none) or the description, taking a reference to the new one. */
RC ValueSetName(VALUE *value, HSTRING name);
RC ValueSetDescription(VALUE *value, HSTRING description);

/* Reads text (taken in ENCODING_NATIVE) as a number: a float with isFloat (decimal, hex
** "0x1.8p1", "inf", "nan"), else an integer in the base of display (decimal 10, exponent 10,
** hex 16, octal 8, binary 2; others, and every text that begins with "0x", automatic: "0x"
** hex, "0" octal, else decimal). Blanks before and a sign are accepted, reading stops at the
** first character that does not fit (the rest is ignored), and an unreadable text gives 0.
** SIGNED_YES stores a signed number clamped to the signed range; other signedness an
** unsigned one clamped at 2^64 - 1, a negative text giving its two's complement ("-1" gives
** 2^64 - 1). The codes of the text conversion. */
RC ValueSetNumberFromString(VALUE *value, HSTRING text, bool isFloat, SIGNED_TYPE signedness,
                            NUMBER_DISPLAY_TYPE display);

/* Makes the value binary data holding a copy of bitCount bits of bytes from bit bitOffset on
** (bit 0 the most significant bit of bytes[0]): ceil(bitCount / 8) bytes, the bits after
** bitCount in the last byte cleared; only the source bytes that hold those bits are read.
** 0 bits give empty data. 11 for null; 1 when memory runs out (the value is binary then). */
RC ValueSetData(VALUE *value, const uint8_t *bytes, uint64_t bitCount, uint64_t bitOffset);

/* Makes the value the number in count bytes in the byte order: a float of 8, 4 or 2 bytes with
** isFloat, else a signed integer for SIGNED_YES and an unsigned one otherwise. 11 for null or
** count 0; a refused conversion returns its code and leaves the value as it was. */
RC ValueSetNumberFromData(VALUE *value, const uint8_t *bytes, size_t count, bool isFloat,
                          ENDIAN_TYPE order, SIGNED_TYPE signedness);

/* As ValueSetNumberFromData over the ceil(bitCount / 8) bytes that hold bitCount bits. An
** integer of a bit count that is not a multiple of 8 is read in the byte order's bit-field
** layout (byteorder.h: big-endian right-aligned, little-endian with the top bits in the high
** bits of the last byte): SIGNED_YES sign-extended, else its bitCount bits as unsigned. 11
** for null or 0 bits. */
RC ValueSetNumberFromDataBits(VALUE *value, const uint8_t *bytes, size_t bitCount,
                              bool isFloat, ENDIAN_TYPE order, SIGNED_TYPE signedness);

/* Records how many bits of the number are valid; 11 above 64. */
RC ValueSetNumberValidBits(VALUE *value, uint32_t bits);

/* Converts in place to type 2 to 5 through the matching query (its failure is returned and
** nothing changes). The same type or one above 8: nothing to do. Types 0, 1, 6, 7 and 8: 5,
** not traced, nothing changes. */
RC ValueSetType(VALUE *value, VALUE_TYPE type);

/* The name, the description (borrowed; null for none). */
RC ValueQueryName(VALUE *value, HSTRING *name);
RC ValueQueryDescription(VALUE *value, HSTRING *description);

/* The string (borrowed). 11, not traced, unless the value is a string. */
RC ValueQueryString(VALUE *value, HSTRING *string);

/* The type; 11 for null, not traced. */
RC ValueQueryType(VALUE *value, VALUE_TYPE *type);

/* The bytes (borrowed, valid until the value changes; null for none) and their count. 11,
** not traced, unless the value is binary. */
RC ValueQueryData(VALUE *value, const uint8_t **bytes, uint64_t *count);

/* Writes the number into count bytes in the byte order: integers as their low count bytes
** (1 to 8), floats as binary64 (8 bytes or more), binary32 (4 to 7) or binary16 (2 or 3).
** 11 for other types; the byte-order codes otherwise (3 too few bytes, 2 too many, 11 an
** order other than big or little). */
RC ValueQueryNumberData(VALUE *value, uint8_t *buffer, size_t count, ENDIAN_TYPE order);

/* The valid bits. */
RC ValueQueryNumberValidBits(VALUE *value, uint32_t *bits);

/* The value as a flag or a number: a boolean reads as 1 or 0, numbers convert (a float is
** truncated toward zero; NaN and floats beyond the range give the bit pattern
** 0x8000000000000000, a negative float within the signed range its two's complement as
** unsigned), a string's text is read as ValueSetNumberFromString reads decimal texts (the
** flag: as a float); characters after the number are traced as "Not whole string '%s'
** converted to number" and ignored. 12 for a type without a number (0, 1, 7, 8). */
RC ValueQueryBoolean(VALUE *value, bool *flag);
RC ValueQueryNumberUnsigned(VALUE *value, uint64_t *number);
RC ValueQueryNumberSigned(VALUE *value, int64_t *number);
RC ValueQueryNumberFloat(VALUE *value, double *number);

/* The number as text in the display, cut to size bytes (zero-terminated). Unsigned and signed:
** decimal for displays 0 and 1, "0x" and upper-case hex for 3, octal digits followed by "o"
** for 4 (both of the 64-bit pattern), binary digits for 5 (as many as the valid bits, else
** eight per byte from the highest non-zero byte; size at least 65); other displays 11. Float: displays 1, 4 and 5 "%f",
** 2 "%e", 3 "%a", others 11; a non-zero magnitude below 0.00001 always shows as "%e". Other
** types: 0 and the buffer untouched. Independent of the process locale. */
RC ValueQueryNumberString(VALUE *value, char *buffer, size_t size, NUMBER_DISPLAY_TYPE display);

/* Replaces the text of out (as ENCODING_NATIVE text) by the value's: binary data as upper-case
** hex digit pairs, a boolean as "true" or "false", a number as ValueQueryNumberString writes
** it for display (its failure is returned), a string as a copy of its text (out untouched
** without one). Types 0, 7 and 8 trace "Value type '%d' not implemented" and leave out. */
RC ValueQueryStringRepresentation(VALUE *value, HSTRING out, NUMBER_DISPLAY_TYPE display);

/* Writes the value over a byte range of the array (in one edit bracket; the array keeps its
** length): binary data as its first bytes, zero-filled to the range's length; numbers as
** ValueQueryNumberData writes them in range-length bytes (its refusals are returned). */
RC ValueUpdateByteArray(VALUE *value, BYTEARRAY *array, const BYTEARRAYRANGE *range,
                        ENDIAN_TYPE order);

/* The same over a bit range {first bit, bit count}, keeping the other bits of the first and
** last byte: whole bytes as ValueUpdateByteArray; otherwise integers in the layout their bit
** fields are read in (at most 64 bits), floats as their bytes, and binary data as its first
** bits (zero bits after its end), of any length. Count 0 writes nothing. */
RC ValueUpdateByteArrayBits(VALUE *value, BYTEARRAY *array, const BYTEARRAYRANGE *bits,
                            ENDIAN_TYPE order);

/* The display name of a type ("Unsigned Integer"); "Unknown" above 8. */
const char *ValueTypeString(VALUE_TYPE type);

/* Negative, zero or positive as a orders before, with or after b. Numbers of any numeric
** types compare by numeric value (signed -1 is below unsigned 1); booleans by flag; binary
** data by length (the difference of the byte counts), then bytes; NaN compares equal to
** every number; strings as their texts order (StringCompare, with the sign of a against b).
** Types that do not compare give the difference of the type
** codes; types 0, 7 and 8 against themselves trace "Unexpected type in compare: '%d'" and
** give 0. */
int ValueCompare(VALUE *a, VALUE *b);

#ifdef __cplusplus
}
#endif
