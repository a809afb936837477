// What the hexadecimal and octal value transformers share: numbers to text in their radix and
// texts back to the 64-bit pattern, with the refusals of values of the wrong kind traced.
#pragma once
#include <QString>
#include <QVariant>

namespace ValueTransformerRadix {

// The number as prefix + at least minimumDigits digits of radix (upper case); a text as it is;
// null gives null; anything else nothing, traced with source.
QVariant forward(const QVariant &value, int radix, const QString &prefix, int minimumDigits,
                 const char *source);

// The digits of radix after the prefix (when present), up to the first other character, as the
// signed 64-bit pattern; null gives null; anything but text nothing, traced with source.
QVariant reverse(const QVariant &value, int radix, const QString &prefix, const char *source);

} // namespace ValueTransformerRadix
