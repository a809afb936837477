/*
 * Turns bit counts into the texts of number columns and padding rows. Positions, lengths and
 * offsets are split into whole bytes and left-over bits here and put together by one shared
 * helper, which gets the sign as a prefix and so only ever sees magnitudes. Padding texts are
 * translated and do not depend on a format.
 */
#include "file/ResultTextFormatter.h"

#include <QCoreApplication>

#include "trace.h"

static const char kSource[] = "ui/file/ResultTextFormatter";

namespace ResultTextFormatter {

namespace {

// "%02llX"-style digits of value in format, with ":bits" when bits is not 0.
QString number(const char *prefix, unsigned long long value, unsigned long long bits, int format)
{
    QString text;
    switch (format) {
    case Hex:
        text = QString::asprintf("%s0x%02llX", prefix, value);
        break;
    case Decimal:
        text = QString::asprintf("%s%llu", prefix, value);
        break;
    case Octal:
        text = QString::asprintf("%s%llo", prefix, value);
        break;
    default:
        TraceFatal(nullptr, kSource, __LINE__, "Unknown result position format: '%d'", format);
        return QString();
    }
    // A position of 20 bits is 20 / 8 = 2 bytes and 20 % 8 = 4 bits, so hexadecimal gives
    // "0x02:4"; 16 bits give just "0x02".
    if (bits != 0)
        text += QString::asprintf(":%llu", bits);
    return text;
}

// Subtracting in unsigned arithmetic keeps the smallest int64_t defined, where a plain -bits would
// overflow.
unsigned long long magnitude(int64_t bits)
{
    return bits < 0 ? 0ULL - static_cast<unsigned long long>(bits) : static_cast<unsigned long long>(bits);
}

} // namespace

QString position(uint64_t bits, int format)
{
    return number("", bits / 8, bits % 8, format);
}

QString length(int64_t bits, int format)
{
    const char *sign = bits < 0 ? "-" : "";
    return number(sign, magnitude(bits) / 8, magnitude(bits) % 8, format);
}

QString offset(int64_t bits, int format)
{
    const char *sign = bits > 0 ? "+" : bits < 0 ? "-" : " ";
    return number(sign, magnitude(bits) / 8, magnitude(bits) % 8, format);
}

QString padding(int64_t bits)
{
    // Only exactly one byte takes the singular; 12 bits read "1:4 padding bytes".
    if (bits == 8)
        return QCoreApplication::translate("Localizable", "1 padding byte");
    const long long bytes = bits / 8;
    if (bits % 8 != 0)
        return QCoreApplication::translate("Localizable", "%1:%2 padding bytes")
            .arg(bytes)
            .arg(int(bits % 8));
    return QCoreApplication::translate("Localizable", "%1 padding bytes").arg(bytes);
}

} // namespace ResultTextFormatter
