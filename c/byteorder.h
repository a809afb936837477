/*
** byteorder: numbers to and from their bytes in big- or little-endian order.
**
** Integers of 1 to 8 bytes, signed integers of 1 to 64 bits, and IEEE 754 binary16, binary32
** and binary64 numbers. Nothing is allocated; every function writes only its out-argument or
** the caller's bytes, and only on success. Refusals are traced from "c/byteorder".
**
** Bit fields whose bit count is not a multiple of 8 come in ceil(bits / 8) bytes. Big-endian:
** right-aligned, the first byte holding the top bits in its low bits. Little-endian: the bytes
** from least to most significant, the last byte holding the top bits in its high bits (as a
** left-aligned bit access delivers them, and as ByteArrayWriteSignedInt writes them).
*/
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "error.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t BYTE;
typedef int64_t INT64;
typedef uint64_t UINT64;

typedef int32_t ENDIAN_TYPE;
enum {
    ENDIAN_TYPE_UNDEFINED = 0,
    ENDIAN_TYPE_UNKNOWN = 1,
    ENDIAN_TYPE_BIG = 2,    /* most significant byte first */
    ENDIAN_TYPE_LITTLE = 3, /* least significant byte first */
    ENDIAN_TYPE_DYNAMIC = 4 /* decided while parsing */
};

/* The byte order of the processor: ENDIAN_TYPE_LITTLE. Returns the value itself. */
ENDIAN_TYPE GetCurrentByteOrder(void);

/* *value = the size-byte integer at data, sign-extended. Every order but big is read as
** little-endian. 11 for null data or size 0; above 8 bytes "Data size exceeds size of INT64"
** and 11. */
RC QuerySignedIntFromData(INT64 *value, const BYTE *data, size_t size, ENDIAN_TYPE order);

/* *value = the size-byte integer at data, zero-extended; size 0 gives 0. 11 for null data.
** Sizes above 8 give no meaningful value. */
RC QueryUnsignedIntFromData(UINT64 *value, const BYTE *data, size_t size, ENDIAN_TYPE order);

/* *value = the two's-complement integer of bits bits held in ceil(bits / 8) bytes (layout in
** the header comment), sign-extended. 11 for null data or 0 bits; above 64 bits "Data size
** exceeds size of INT64" and 11. */
RC QuerySignedIntFromDataBits(INT64 *value, const BYTE *data, size_t bits, ENDIAN_TYPE order);

/* Write the size lowest bytes of value in the given order. 3 for size 0, 2 above 8 bytes,
** 11 for null data or an order other than big or little. Values are cut to size bytes. */
RC QueryDataFromSignedInt(BYTE *data, size_t size, INT64 value, ENDIAN_TYPE order);
RC QueryDataFromUnsignedInt(BYTE *data, size_t size, UINT64 value, ENDIAN_TYPE order);

/* *value = the binary64 (size 8 or more), binary32 (4-7) or binary16 (2-3) at data, exact.
** 11 for null data or an order other than big or little; 3 for size below 2. */
RC QueryDoubleFromData(double *value, const BYTE *data, size_t size, ENDIAN_TYPE order);

/* Writes value as binary64 (size 8 or more), else rounded to binary32 (ties to even) and
** written as such (4-7) or converted on to binary16 (2-3, ties away from zero, 65520 and above
** infinite). Only the 8, 4 or 2 bytes are written. 3 for size below 2; 11 for null data or an
** order other than big or little. */
RC QueryDataFromDouble(BYTE *data, size_t size, double value, ENDIAN_TYPE order);

#ifdef __cplusplus
}
#endif
