// ResultTextFormatter: the texts of the results outline's number columns and of padding
// results, from bit positions and lengths. Pure: no engine handle, no state.
//
// Formats: 0 hexadecimal, 1 decimal, 2 octal. A byte part is bits / 8; the bit part (bits % 8)
// follows after a colon only when it is not 0. An unknown format is traced and gives a null
// text.
#pragma once
#include <QString>

#include <cstdint>

namespace ResultTextFormatter {

enum Format { Hex = 0, Decimal = 1, Octal = 2 };

QString position(uint64_t bits, int format);
QString length(int64_t bits, int format);
// A sign ('+', a blank for 0, '-') and the magnitude.
QString offset(int64_t bits, int format);
// The name of a structure end: "1 padding byte", "%lld:%d padding bytes", "%lld padding bytes".
QString padding(int64_t bits);

} // namespace ResultTextFormatter
