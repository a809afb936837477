/*
** byteorder: integer and floating-point conversions between numbers and bytes.
**
** Bytes are assembled into a 64-bit pattern (most significant byte first) and back; the
** floating-point conversions work on the bit patterns, so nothing depends on the rounding
** mode except the double-to-float step, which the language defines as round to nearest.
*/
#include "byteorder.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "trace.h"

static const char kSource[] = "c/byteorder";

namespace
{

/* The size bytes at data as one unsigned number; data byte 0 is the most significant for
** big-endian, the least significant for every other order. */
uint64_t assemble(const BYTE *data, size_t size, ENDIAN_TYPE order)
{
    uint64_t value = 0;
    for (size_t i = 0; i < size; ++i) {
        BYTE b = order == ENDIAN_TYPE_BIG ? data[i] : data[size - 1 - i];
        value = (value << 8) | b;
    }
    return value;
}

/* value's size lowest bytes in the order (big or little). */
void scatter(BYTE *data, size_t size, uint64_t value, ENDIAN_TYPE order)
{
    for (size_t i = 0; i < size; ++i) {
        BYTE b = BYTE(value >> (8 * i));
        data[order == ENDIAN_TYPE_BIG ? size - 1 - i : i] = b;
    }
}

/* The low bits bits of value as a two's-complement number. */
int64_t signExtend(uint64_t value, unsigned bits)
{
    if (bits >= 64)
        return int64_t(value);
    uint64_t sign = uint64_t(1) << (bits - 1);
    value &= (sign << 1) - 1;
    return int64_t((value ^ sign) - sign);
}

RC sizeExceeded()
{
    TraceFatal(nullptr, kSource, __LINE__, "Data size exceeds size of INT64");
    return RC_INVALID_PARAMETER;
}

RC checkWrite(const BYTE *data, size_t size, ENDIAN_TYPE order)
{
    if (size == 0)
        return TRACE_RC(RC_BUFFER_TOO_SMALL);
    if (size > 8)
        return TRACE_RC(RC_OUT_OF_RANGE);
    if (!data || (order != ENDIAN_TYPE_BIG && order != ENDIAN_TYPE_LITTLE))
        return TRACE_RC(RC_INVALID_PARAMETER);
    return 0;
}

double halfToDouble(uint16_t half)
{
    int exponent = (half >> 10) & 0x1f;
    int mantissa = half & 0x3ff;
    double magnitude;
    if (exponent == 0x1f)
        magnitude = mantissa ? std::nan("") : INFINITY;
    else if (exponent == 0)
        magnitude = std::ldexp(double(mantissa), -24);
    else
        magnitude = std::ldexp(double(mantissa | 0x400), exponent - 25);
    return (half & 0x8000) ? -magnitude : magnitude;
}

/* binary32 to binary16, to nearest with ties away from zero. */
uint16_t floatToHalf(float value)
{
    const uint32_t bits = std::bit_cast<uint32_t>(value);
    const uint16_t sign = uint16_t((bits >> 16) & 0x8000);
    const uint32_t magnitude = bits & 0x7fffffff;
    const uint32_t mantissa = magnitude & 0x7fffff;
    if (magnitude > 0x7f800000) /* NaN: keep it quiet and keep the top payload bits */
        return uint16_t(sign | 0x7e00 | (mantissa >> 13));
    if (magnitude >= 0x477ff000) /* 65520 and above, infinity included */
        return uint16_t(sign | 0x7c00);
    if (magnitude >= 0x38800000) /* normal: rebias the exponent, round at bit 12 */
        return uint16_t(sign | ((magnitude - 0x38000000 + 0x1000) >> 13));
    const int exponent = int(magnitude >> 23) - 127;
    const int shift = -exponent - 1; /* subnormal: units of 2^-24 */
    if (magnitude < 0x00800000 || shift >= 32)
        return sign;
    const uint32_t full = mantissa | 0x800000;
    return uint16_t(sign | ((full + (uint32_t(1) << (shift - 1))) >> shift));
}

/* value rounded to binary32, to nearest with ties to even, overflowing to infinity. */
float toSingle(double value)
{
    const double kLargest = FLT_MAX;
    const double kHalfStep = std::ldexp(1.0, 103); /* half the spacing of floats at the top */
    if (std::isfinite(value) && std::fabs(value) > kLargest) {
        float single = std::fabs(value) >= kLargest + kHalfStep ? INFINITY : FLT_MAX;
        return value < 0 ? -single : single;
    }
    return float(value);
}

} // namespace

ENDIAN_TYPE GetCurrentByteOrder(void)
{
    return std::endian::native == std::endian::little ? ENDIAN_TYPE_LITTLE : ENDIAN_TYPE_BIG;
}

RC QuerySignedIntFromData(INT64 *value, const BYTE *data, size_t size, ENDIAN_TYPE order)
{
    if (!data || size == 0)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (size > 8)
        return sizeExceeded();
    *value = signExtend(assemble(data, size, order), unsigned(8 * size));
    return 0;
}

RC QueryUnsignedIntFromData(UINT64 *value, const BYTE *data, size_t size, ENDIAN_TYPE order)
{
    if (!data)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *value = assemble(data, size > 8 ? 8 : size, order);
    return 0;
}

RC QuerySignedIntFromDataBits(INT64 *value, const BYTE *data, size_t bits, ENDIAN_TYPE order)
{
    if (!data || bits == 0)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (bits > 64)
        return sizeExceeded();
    const size_t bytes = (bits + 7) / 8;
    const unsigned partial = unsigned(bits % 8);
    uint64_t pattern;
    if (partial == 0 || order == ENDIAN_TYPE_BIG) {
        pattern = assemble(data, bytes, order);
    } else {
        /* little-endian: whole low bytes, then the top bits in the high bits of the last */
        pattern = assemble(data, bytes - 1, order) |
                  (uint64_t(data[bytes - 1] >> (8 - partial)) << (8 * (bytes - 1)));
    }
    *value = signExtend(pattern, unsigned(bits));
    return 0;
}

RC QueryDataFromSignedInt(BYTE *data, size_t size, INT64 value, ENDIAN_TYPE order)
{
    return QueryDataFromUnsignedInt(data, size, uint64_t(value), order);
}

RC QueryDataFromUnsignedInt(BYTE *data, size_t size, UINT64 value, ENDIAN_TYPE order)
{
    if (RC rc = checkWrite(data, size, order))
        return rc;
    scatter(data, size, value, order);
    return 0;
}

RC QueryDoubleFromData(double *value, const BYTE *data, size_t size, ENDIAN_TYPE order)
{
    if (!data)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (size < 2)
        return TRACE_RC(RC_BUFFER_TOO_SMALL);
    if (order != ENDIAN_TYPE_BIG && order != ENDIAN_TYPE_LITTLE)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (size >= 8)
        *value = std::bit_cast<double>(assemble(data, 8, order));
    else if (size >= 4)
        *value = std::bit_cast<float>(uint32_t(assemble(data, 4, order)));
    else
        *value = halfToDouble(uint16_t(assemble(data, 2, order)));
    return 0;
}

RC QueryDataFromDouble(BYTE *data, size_t size, double value, ENDIAN_TYPE order)
{
    if (size < 2)
        return TRACE_RC(RC_BUFFER_TOO_SMALL);
    if (!data || (order != ENDIAN_TYPE_BIG && order != ENDIAN_TYPE_LITTLE))
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (size >= 8) {
        scatter(data, 8, std::bit_cast<uint64_t>(value), order);
        return 0;
    }
    const float single = toSingle(value);
    if (size >= 4)
        scatter(data, 4, std::bit_cast<uint32_t>(single), order);
    else
        scatter(data, 2, floatToHalf(single), order);
    return 0;
}
